// A stand-in for curl.exe under wine, as tests/fake_curl is for POSIX, with
// the same interface wherever Windows has the thing recorded: a Linux
// program started from a Windows one gets no connected pipes, so the Windows
// build's runs need a Windows fake.
//
//   FAKE_CURL_DIR  names a directory (required; exit status 99 without it),
//   as a Windows path or as a Linux one, which wine takes as a path on the
//   current drive.
//
//   Each run creates $FAKE_CURL_DIR\run-N, N = 0, 1, 2, ... taken atomically
//   with CreateDirectory, and records there, in this order:
//     body      only when an argument after "--data-binary" starts with "@":
//               a copy of the file it names, read first, while it surely
//               exists. Not recorded: body_mode (a DACL has no mode bits).
//     argv      the arguments after argv[0] as UTF-8, each followed by a NUL byte.
//     env       the environment entries as UTF-8, each followed by a NUL byte.
//     stdin     everything on stdin up to its end. When $FAKE_CURL_DIR\skip_stdin
//               exists, stdin is not read and the run ends at once with
//               status 0, and no script is played.
//   Not recorded: fds and signals (handles and signal masks are POSIX's),
//   and so no holder either. What it inherits shows instead through
//   LEAK_PROBE (tests/windows/leak_probe.cpp): the event of that handle is
//   reset when the fake holds it.
//
//   Then it plays the script, all files optional in $FAKE_CURL_DIR:
//     stderr    bytes written to stderr first, as curl -sS writes its errors
//     output    bytes written to stdout (default: "{}" "\n" "200")
//     sleep_ms  milliseconds to sleep after writing, then "finished" is
//               recorded in run-N: a fake killed meanwhile never records it
//     signal    a signal number N: the fake ends as a curl killed from
//               outside does on Windows, by TerminateProcess, here with
//               the exit code 128 + N
//     exit      the exit status (default 0), used when no signal is given
//   Not played: hold_stdout_ms.

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>

namespace {

std::string utf8(const wchar_t* text, int units) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, units, out.data(), size, nullptr, nullptr);
    return out;
}

std::string utf8(const std::wstring& text) { return utf8(text.data(), static_cast<int>(text.size())); }

std::string read_all(HANDLE from) {
    std::string text;
    char buf[65536];
    DWORD got = 0;
    while (::ReadFile(from, buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
    return text;
}

void write_to(HANDLE to, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(text.size() - done);
        if (!::WriteFile(to, text.data() + done, size, &written, nullptr) || written == 0) return;
        done += written;
    }
}

[[noreturn]] void die() { std::_Exit(99); }

void write_file(const std::wstring& path, const std::string& text) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) die();
    write_to(file, text);
    ::CloseHandle(file);
}

std::optional<std::string> read_file(const std::wstring& path) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string text = read_all(file);
    ::CloseHandle(file);
    return text;
}

bool exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The number in the file, `fallback` when there is none.
int number_in(const std::wstring& path, int fallback) {
    const std::optional<std::string> text = read_file(path);
    return text ? std::atoi(text->c_str()) : fallback;
}

std::wstring make_run_dir(const std::wstring& base) {
    for (int n = 0;; ++n) {
        const std::wstring dir = base + L"run-" + std::to_wstring(n);
        if (::CreateDirectoryW(dir.c_str(), nullptr)) return dir + L"\\";
        if (::GetLastError() != ERROR_ALREADY_EXISTS) die();
    }
}

// The file named by "@path" after "--data-binary", if any.
std::optional<std::wstring> body_reference(int argc, wchar_t** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::wstring(argv[i]) == L"--data-binary" && argv[i + 1][0] == L'@') return std::wstring(argv[i + 1] + 1);
    return std::nullopt;
}

// The environment block's entries, each followed by a NUL byte.
std::string environment_entries() {
    wchar_t* const block = ::GetEnvironmentStringsW();
    std::string entries;
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1)
        entries += utf8(entry, static_cast<int>(std::wcslen(entry))) + '\0';
    ::FreeEnvironmentStringsW(block);
    return entries;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const wchar_t* dir = ::_wgetenv(L"FAKE_CURL_DIR");
    if (dir == nullptr) return 99;
    const std::wstring base = std::wstring(dir) + L"\\";
    const std::wstring run = make_run_dir(base);

    if (const std::optional<std::wstring> body = body_reference(argc, argv))
        if (const std::optional<std::string> content = read_file(*body)) write_file(run + L"body", *content);
    std::string args;
    for (int i = 1; i < argc; ++i) args += utf8(argv[i]) + '\0';
    write_file(run + L"argv", args);
    write_file(run + L"env", environment_entries());
    // A handle of leak_probe's that velto-mcp should not have handed on.
    if (const wchar_t* probe = ::_wgetenv(L"LEAK_PROBE"))
        ::ResetEvent(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(probe, nullptr, 10))));
    if (exists(base + L"skip_stdin")) std::_Exit(0);
    write_file(run + L"stdin", read_all(::GetStdHandle(STD_INPUT_HANDLE)));

    if (const std::optional<std::string> errors = read_file(base + L"stderr"))
        write_to(::GetStdHandle(STD_ERROR_HANDLE), *errors);
    write_to(::GetStdHandle(STD_OUTPUT_HANDLE), read_file(base + L"output").value_or("{}\n200"));
    if (const int ms = number_in(base + L"sleep_ms", 0); ms > 0) {
        ::Sleep(static_cast<DWORD>(ms));
        write_file(run + L"finished", "");
    }
    if (const int signal = number_in(base + L"signal", 0); signal > 0)
        ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(128 + signal));
    std::_Exit(number_in(base + L"exit", 0));
}
