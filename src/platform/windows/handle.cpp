// Handles, pipes and files over Win32.

#include "platform/handle.hpp"

#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include <limits>

namespace velto {
namespace {

// The most one ReadFile or WriteFile is asked for: they count in a DWORD.
constexpr std::size_t MOST_AT_ONCE = std::size_t{1} << 30;

bool is_handle(NativeHandle handle) noexcept { return handle != NO_HANDLE && handle != nullptr; }

}  // namespace

void Handle::close() noexcept {
    if (is_handle(native_)) ::CloseHandle(native_);
    native_ = NO_HANDLE;
}

std::optional<Pipe> make_pipe() {
    // Not inheritable: a child is handed its ends by name (process.cpp).
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return std::nullopt;
    return Pipe{Handle(read_end), Handle(write_end)};
}

// An anonymous pipe's buffer is fixed when it is made.
void enlarge_pipe(NativeHandle) noexcept {}

int write_all(NativeHandle to, std::string_view text) noexcept {
    while (!text.empty()) {
        DWORD written = 0;
        const auto want = static_cast<DWORD>(std::min(text.size(), MOST_AT_ONCE));
        if (!::WriteFile(to, text.data(), want, &written, nullptr)) return static_cast<int>(::GetLastError());
        if (written == 0) return ERROR_WRITE_FAULT;
        text.remove_prefix(written);
    }
    return 0;
}

long read_some(NativeHandle from, char* into, std::size_t most) noexcept {
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min(most, MOST_AT_ONCE));
    if (::ReadFile(from, into, want, &got, nullptr)) return static_cast<long>(got);
    // A pipe whose writer has gone ends there, as a POSIX pipe does.
    const DWORD error = ::GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    ::SetLastError(error);
    return -1;
}

bool close_checked(NativeHandle handle) noexcept { return ::CloseHandle(handle) != 0; }

long process_id() noexcept { return static_cast<long>(::GetCurrentProcessId()); }

std::optional<std::string> read_whole_file(const std::string& path) {
    const Handle file(::CreateFileW(wide_from_utf8(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == NO_HANDLE) return std::nullopt;  // a directory is refused here
    std::string text;
    char buf[65536];
    for (;;) {
        const long n = read_some(file.get(), buf, sizeof buf);
        if (n == 0) return text;
        if (n < 0) return std::nullopt;
        text.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace velto
