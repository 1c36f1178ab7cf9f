// Child processes on Windows: CreateProcessW with a list of the handles the
// child may inherit (its two pipe ends and the null device, nothing else),
// started suspended inside a job that kills it when the job's last handle
// closes. That handle is this process's alone, so curl ends whenever
// velto-mcp does, however it ends, TerminateProcess included. The child's
// end is told by its process handle, which stays open until it is reaped: its
// id cannot go to another process meanwhile.

#include "platform/process.hpp"

#include "platform/windows/child_start.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include <memory>
#include <optional>
#include <utility>

namespace velto {
namespace {

// The exit told for a child that was killed, as a POSIX SIGKILL is told.
constexpr int KILLED = 9;
constexpr UINT KILLED_EXIT_CODE = 137;

struct Child {
    HANDLE process;
    HANDLE job;
    DWORD id;
    bool killed = false;
};

Child* child_of(std::intptr_t native) noexcept { return reinterpret_cast<Child*>(native); }

OsError last_error() noexcept { return OsError(static_cast<int>(::GetLastError())); }

HANDLE inheritable_null_device() noexcept {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE null = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                      OPEN_EXISTING, 0, nullptr);
    return null == INVALID_HANDLE_VALUE ? nullptr : null;
}

std::vector<std::wstring> wide_args(const std::vector<std::string>& args) {
    std::vector<std::wstring> wide;
    for (const std::string& arg : args) wide.push_back(wide_from_utf8(arg));
    return wide;
}

}  // namespace

ChildWatch::ChildWatch(ChildWatch&& other) noexcept : native_(std::exchange(other.native_, 0)) {}

ChildWatch::~ChildWatch() {
    if (native_ != 0) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
}

void ChildWatch::wait_until_ended() const noexcept {
    if (native_ != 0) ::WaitForSingleObject(reinterpret_cast<HANDLE>(native_), INFINITE);
}

Expected<ChildProcess, OsError> ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                                                    NativeHandle input, NativeHandle output) {
    if (program.empty()) return Unexpected(OsError(ERROR_FILE_NOT_FOUND));  // not found on PATH
    ChildStreams streams;
    streams.items[0] = inheritable(input);
    streams.items[1] = inheritable(output);
    streams.items[2] = inheritable_null_device();
    if (!streams.items[0] || !streams.items[1] || !streams.items[2]) return Unexpected(last_error());
    auto child = std::make_unique<Child>();  // first: once curl runs, nothing may fail
    HANDLE job = kill_on_close_job();
    if (job == nullptr) return Unexpected(last_error());
    const std::wstring path = wide_from_utf8(program);
    Expected<PROCESS_INFORMATION, OsError> started = start_suspended(path, command_line(path, wide_args(args)), streams);
    std::optional<OsError> refused = started ? run_in_job(*started, job, KILLED_EXIT_CODE) : started.error();
    if (refused) {
        ::CloseHandle(job);
        return Unexpected(*refused);
    }
    *child = Child{started->hProcess, job, started->dwProcessId};
    return ChildProcess(reinterpret_cast<std::intptr_t>(child.release()));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

ChildProcess::~ChildProcess() {
    if (native_ == -1) return;
    kill();
    (void)reap();
}

ProcessId ChildProcess::id() const noexcept {
    return native_ == -1 ? -1 : static_cast<ProcessId>(child_of(native_)->id);
}

void ChildProcess::kill() const noexcept {
    if (native_ == -1) return;
    Child* child = child_of(native_);
    if (::TerminateProcess(child->process, KILLED_EXIT_CODE)) child->killed = true;
}

ChildWatch ChildProcess::watch() const noexcept {
    // A copy of its own: the owner may reap and close its handle meanwhile.
    HANDLE copy = nullptr;
    if (native_ != -1) {
        const HANDLE self = ::GetCurrentProcess();
        ::DuplicateHandle(self, child_of(native_)->process, self, &copy, SYNCHRONIZE, FALSE, 0);
    }
    return ChildWatch(reinterpret_cast<std::intptr_t>(copy));
}

Expected<ChildExit, OsError> ChildProcess::reap() noexcept {
    if (native_ == -1) return Unexpected(OsError(ERROR_INVALID_HANDLE));
    const std::unique_ptr<Child> child(child_of(std::exchange(native_, -1)));
    ::WaitForSingleObject(child->process, INFINITE);
    DWORD code = 0;
    const bool told = ::GetExitCodeProcess(child->process, &code) != 0;
    const OsError error = last_error();
    ::CloseHandle(child->process);
    ::CloseHandle(child->job);  // and with it whatever the child started
    if (!told) return Unexpected(error);
    if (child->killed && code == KILLED_EXIT_CODE) return ChildExit{ChildExit::Way::signalled, KILLED};
    return ChildExit{ChildExit::Way::exited, static_cast<int>(code)};
}

}  // namespace velto
