// Children started suspended with the handles they inherit listed
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), then let run inside a job.

#include "platform/windows/child_start.hpp"

#include <memory>

namespace velto {
namespace {

OsError last_error() noexcept { return OsError(static_cast<int>(::GetLastError())); }

// The attribute list that names the handles a child inherits: the streams
// that are there.
struct HandleList {
    // Packs the streams that are there to the front: with only the third set, `handles` is {third,
    // null, null} and `count` is 1, so the update below passes the size of one handle.
    explicit HandleList(const ChildStreams& streams) {
        for (const HANDLE h : streams.items)
            if (h != nullptr) handles[count++] = h;
        if (count == 0) return;  // an empty list is refused: nothing is inherited then
        // The first call has no buffer and is expected to fail; it is made only to learn `size`.
        // The second builds the list in `storage`.
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage = std::make_unique<char[]>(size);
        auto* made = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
        if (!::InitializeProcThreadAttributeList(made, 1, 0, &size)) {
            failed = true;
            return;
        }
        // Set only once the list is initialised, since the destructor must not delete one that is
        // not. A failed update still leaves it set, so it is deleted then too.
        list = made;
        failed = !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                              count * sizeof(HANDLE), nullptr, nullptr);
    }
    ~HandleList() {
        if (list != nullptr) ::DeleteProcThreadAttributeList(list);
    }
    // The attribute list keeps a pointer to `handles` instead of copying them, so a copied object
    // would hold a list pointing into the first one.
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;

    HANDLE handles[3] = {nullptr, nullptr, nullptr};
    std::size_t count = 0;
    std::unique_ptr<char[]> storage;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
    bool failed = false;
};

}  // namespace

HANDLE inheritable(HANDLE handle) noexcept {
    HANDLE copy = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    if (!::DuplicateHandle(self, handle, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return nullptr;
    return copy;
}

ChildStreams::~ChildStreams() {
    for (const HANDLE h : items)
        if (h != nullptr) ::CloseHandle(h);
}

HANDLE kill_on_close_job() noexcept {
    const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        // Closing the job may change the last error, which the caller reads to learn why null came
        // back.
        const DWORD error = ::GetLastError();
        ::CloseHandle(job);
        ::SetLastError(error);
        return nullptr;
    }
    return job;
}

Expected<PROCESS_INFORMATION, OsError> start_suspended(const std::wstring& program, std::wstring line,
                                                       const ChildStreams& streams) {
    const HandleList inherited(streams);
    if (inherited.failed) return Unexpected(last_error());
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = streams.items[0];
    startup.StartupInfo.hStdOutput = streams.items[1];
    startup.StartupInfo.hStdError = streams.items[2];
    startup.lpAttributeList = inherited.list;
    // The list narrows inheritance but does not turn it on, so the inherit argument must be TRUE
    // with it. Without a list it is FALSE, as TRUE would pass on every inheritable handle of this
    // process.
    const bool listed = inherited.list != nullptr;
    const DWORD flags = CREATE_SUSPENDED | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
    PROCESS_INFORMATION started{};
    // CreateProcessW may write into the command line, hence `line` is a copy of its own and passed
    // as mutable data.
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, listed ? TRUE : FALSE, flags, nullptr,
                          nullptr, &startup.StartupInfo, &started))
        return Unexpected(last_error());
    // Both handles now belong to the caller, and the child runs nothing until `run_in_job` resumes
    // it.
    return started;
}

std::optional<OsError> run_in_job(const PROCESS_INFORMATION& started, HANDLE job, UINT exit_code) noexcept {
    if (!::AssignProcessToJobObject(job, started.hProcess)) {
        // Read before the cleanup, whose calls may replace the last error.
        const OsError error = last_error();
        ::TerminateProcess(started.hProcess, exit_code);
        ::CloseHandle(started.hThread);
        ::CloseHandle(started.hProcess);
        return error;
    }
    ::ResumeThread(started.hThread);
    ::CloseHandle(started.hThread);
    // The process handle stays open for the caller to wait on and close.
    return std::nullopt;
}

}  // namespace velto
