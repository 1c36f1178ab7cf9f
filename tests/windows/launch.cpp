// Starts a program with a command line of UTF-16 units as given, which no
// Linux shell can hand a wine program: wine turns its UTF-8 arguments into
// valid UTF-16. `launch <program> <units>...`: each unit in hex (d800 is a
// lone high surrogate), the command line being the program's quoted path, a
// space and these units. Exits with the program's status.

#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 98;
    std::wstring line = L"\"" + std::wstring(argv[1]) + L"\" ";
    for (int i = 2; i < argc; ++i) line += static_cast<wchar_t>(std::wcstoul(argv[i], nullptr, 16));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(argv[1], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started))
        return 97;
    ::WaitForSingleObject(started.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(started.hProcess, &code);
    return static_cast<int>(code);
}
