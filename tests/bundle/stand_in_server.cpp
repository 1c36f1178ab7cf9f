// A stand-in for velto-mcp.exe beside the bundle's Windows launcher, to see
// what the launcher passes on: writes its arguments after argv[0] to stdout
// as UTF-8, each followed by a NUL byte, then a copy of its stdin up to its
// end; writes "stderr" to stderr, and " (Ctrl-C ignored)" after it when it
// was started so; resets the event whose handle LEAK_PROBE names, when
// it has that handle (tests/windows/leak_probe.cpp); and exits with the status
// STAND_IN_STATUS names (0 without it).

#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

void write(DWORD stream, const std::string& text) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// The flag that SetConsoleCtrlHandler(NULL, TRUE) sets, and that children
// inherit: bit 0 of the process parameters' ConsoleFlags, which winternl.h
// leaves unnamed (at 0x18 on x86-64).
// (g++ 12 takes the TEB's segment read for an access past an empty array.)
#pragma GCC diagnostic ignored "-Warray-bounds"
bool ctrl_c_ignored() {
    ULONG flags = 0;
    std::memcpy(&flags, reinterpret_cast<const char*>(NtCurrentTeb()->ProcessEnvironmentBlock->ProcessParameters) + 0x18,
                sizeof flags);
    return (flags & 1) != 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::string out;
    for (int i = 1; i < argc; ++i) out += utf8(argv[i]) + '\0';
    char buf[4096];
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    write(STD_OUTPUT_HANDLE, out);
    write(STD_ERROR_HANDLE, ctrl_c_ignored() ? "stderr (Ctrl-C ignored)" : "stderr");
    if (const wchar_t* probe = ::_wgetenv(L"LEAK_PROBE"))
        ::ResetEvent(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(probe, nullptr, 10))));
    const wchar_t* status = ::_wgetenv(L"STAND_IN_STATUS");
    return status == nullptr ? 0 : static_cast<int>(std::wcstol(status, nullptr, 10));
}
