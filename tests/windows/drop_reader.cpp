// Starts a program with its standard output on a Windows pipe of its own
// (wine's pipes from Linux cannot show a reader's end), copies the first line
// it writes there to our standard output, then closes the pipe's reading
// end, once the file given third exists when one is given, and prints
// "closed". `drop_reader <program> <argument> [<file>]`: prints the
// program's exit status once it has ended, or 96 when it has not ended 20 s
// after the close.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 98;
    ::_setmode(_fileno(stdout), _O_BINARY);
    SECURITY_ATTRIBUTES inherited{.nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr,
                                  .bInheritHandle = TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherited, 0)) return 97;
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    std::wstring line = L"\"" + std::wstring(argv[1]) + L"\" " + argv[2];
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(argv[1], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started))
        return 97;
    ::CloseHandle(write_end);
    std::string first;
    char c = 0;
    DWORD got = 0;
    while (::ReadFile(read_end, &c, 1, &got, nullptr) && got == 1 && c != '\n') first += c;
    std::printf("%s\n", first.c_str());
    std::fflush(stdout);
    if (argc > 3)
        while (::GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES) ::Sleep(20);
    ::CloseHandle(read_end);
    std::printf("closed\n");
    std::fflush(stdout);
    if (::WaitForSingleObject(started.hProcess, 20000) != WAIT_OBJECT_0) {
        ::TerminateProcess(started.hProcess, 95);
        return 96;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(started.hProcess, &code);
    std::printf("%lu\n", code);
    return 0;
}
