// A stand-in for curl.exe under wine, as tests/fake_curl is for POSIX: a
// Linux program started from a Windows one gets no connected pipes, so the
// Windows build's runs need a Windows fake.
//
// FAKE_CURL_DIR names a directory (exit status 99 without it). Each run
// records there, in files named as the POSIX fake's are (one run only):
//   argv   the arguments after argv[0] as UTF-8, each followed by a NUL byte
//   body   a copy of the file named by the "@" argument after --data-binary
//   stdin  everything on stdin up to its end
// and then writes "{}", a line feed and "200" to stdout, as curl does with
// `-w '\n%{http_code}'` for an empty JSON object. When the file sleep_ms
// exists there, it first sleeps that many milliseconds and then records
// "finished": a fake killed meanwhile never does.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::string read_all(HANDLE from) {
    std::string text;
    char buf[65536];
    DWORD got = 0;
    while (::ReadFile(from, buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
    return text;
}

void write_file(const std::wstring& path, const std::string& text) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
}

// The number in the file, 0 when there is none.
DWORD read_number(const std::wstring& path) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    const std::string text = read_all(file);
    ::CloseHandle(file);
    return static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10));
}

std::string body_of(int argc, wchar_t** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::wstring(argv[i]) != L"--data-binary" || argv[i + 1][0] != L'@') continue;
        const HANDLE file = ::CreateFileW(argv[i + 1] + 1, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return "(unreadable)";
        std::string body = read_all(file);
        ::CloseHandle(file);
        return body;
    }
    return {};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const wchar_t* dir = ::_wgetenv(L"FAKE_CURL_DIR");
    if (dir == nullptr) return 99;
    const std::wstring at = std::wstring(dir) + L"\\";
    write_file(at + L"body", body_of(argc, argv));  // first, while the file surely exists
    std::string args;
    for (int i = 1; i < argc; ++i) args += utf8(argv[i]) + '\0';
    write_file(at + L"argv", args);
    write_file(at + L"stdin", read_all(::GetStdHandle(STD_INPUT_HANDLE)));
    if (const DWORD sleep_ms = read_number(at + L"sleep_ms")) {
        ::Sleep(sleep_ms);
        write_file(at + L"finished", "");
    }
    const std::string answer = "{}\n200";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr);
    return 0;
}
