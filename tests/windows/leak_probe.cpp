// Tells whether a handle that a program may inherit reaches the programs it
// starts: `leak_probe <program> <args>...` starts the program with an
// inheritable event, set, whose handle LEAK_PROBE names, and inherits every
// inheritable handle to it. The stand-in velto-mcp.exe of tests/bundle and
// the fake curl.exe reset the event when they hold that handle. Exits with 1
// when the event was reset, 0 when not, and 2 when nothing started.

#include <windows.h>

#include <cstdint>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE event = ::CreateEventW(&inherit, TRUE, TRUE, nullptr);
    if (event == nullptr) return 2;
    const std::wstring value = std::to_wstring(reinterpret_cast<std::uintptr_t>(event));
    ::SetEnvironmentVariableW(L"LEAK_PROBE", value.c_str());
    // The arguments hold no quote or space: the tests give URLs and paths without them.
    std::wstring line = L"\"" + std::wstring(argv[1]) + L"\"";
    for (int i = 2; i < argc; ++i) line += L" \"" + std::wstring(argv[i]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(argv[1], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started))
        return 2;
    ::WaitForSingleObject(started.hProcess, INFINITE);
    return ::WaitForSingleObject(event, 0) == WAIT_TIMEOUT ? 1 : 0;
}
