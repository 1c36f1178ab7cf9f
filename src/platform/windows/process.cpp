// Child processes on Windows: CreateProcessW with a list of the handles the
// child may inherit (its two pipe ends and the null device, nothing else),
// started suspended inside a job that kills it when the job's last handle
// closes. That handle is this process's alone, so curl ends whenever
// velto-mcp does, however it ends, TerminateProcess included. The child's
// end is told by its process handle, which stays open until it is reaped: its
// id cannot go to another process meanwhile.

#include "platform/process.hpp"

#include "platform/windows/command_line.hpp"
#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include <memory>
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

// An inheritable copy of `handle`, for the child alone; null when refused.
HANDLE inheritable(HANDLE handle) noexcept {
    HANDLE copy = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    if (!::DuplicateHandle(self, handle, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return nullptr;
    return copy;
}

HANDLE inheritable_null_device() noexcept {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE null = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                      OPEN_EXISTING, 0, nullptr);
    return null == INVALID_HANDLE_VALUE ? nullptr : null;
}

// Closes what it holds when it goes.
struct Handles {
    HANDLE items[3] = {nullptr, nullptr, nullptr};
    ~Handles() {
        for (HANDLE h : items)
            if (h != nullptr) ::CloseHandle(h);
    }
    bool complete() const noexcept { return items[0] && items[1] && items[2]; }
};

// A job that kills what is in it when its last handle closes.
HANDLE kill_on_close_job() noexcept {
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        ::CloseHandle(job);
        return nullptr;
    }
    return job;
}

// The attribute list that names the handles the child inherits.
struct HandleList {
    explicit HandleList(Handles& handles) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage = std::make_unique<char[]>(size);
        list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            list = nullptr;
            return;
        }
        if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.items,
                                         sizeof handles.items, nullptr, nullptr)) {
            ::DeleteProcThreadAttributeList(list);
            list = nullptr;
        }
    }
    ~HandleList() {
        if (list != nullptr) ::DeleteProcThreadAttributeList(list);
    }
    std::unique_ptr<char[]> storage;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
};

std::vector<std::wstring> wide_args(const std::vector<std::string>& args) {
    std::vector<std::wstring> wide;
    for (const std::string& arg : args) wide.push_back(wide_from_utf8(arg));
    return wide;
}

// Starts the suspended child in `job`, then lets it run; its process handle.
Expected<PROCESS_INFORMATION, OsError> create_in_job(const std::wstring& program, std::wstring line,
                                                     Handles& streams, HANDLE job) {
    HandleList inherited(streams);
    if (inherited.list == nullptr) return Unexpected(last_error());
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = streams.items[0];
    startup.StartupInfo.hStdOutput = streams.items[1];
    startup.StartupInfo.hStdError = streams.items[2];
    startup.lpAttributeList = inherited.list;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                          CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                          &started))
        return Unexpected(last_error());
    if (!::AssignProcessToJobObject(job, started.hProcess)) {
        const OsError error = last_error();
        ::TerminateProcess(started.hProcess, KILLED_EXIT_CODE);
        ::CloseHandle(started.hThread);
        ::CloseHandle(started.hProcess);
        return Unexpected(error);
    }
    ::ResumeThread(started.hThread);
    ::CloseHandle(started.hThread);
    return started;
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
    Handles streams;
    streams.items[0] = inheritable(input);
    streams.items[1] = inheritable(output);
    streams.items[2] = inheritable_null_device();
    if (!streams.complete()) return Unexpected(last_error());
    HANDLE job = kill_on_close_job();
    if (job == nullptr) return Unexpected(last_error());
    const std::wstring path = wide_from_utf8(program);
    Expected<PROCESS_INFORMATION, OsError> started = create_in_job(path, command_line(path, wide_args(args)), streams, job);
    if (!started) {
        ::CloseHandle(job);
        return Unexpected(started.error());
    }
    auto* child = new Child{started->hProcess, job, started->dwProcessId};
    return ChildProcess(reinterpret_cast<std::intptr_t>(child));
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
