// The parent's end on Windows: a thread waits on the parent's process
// handle and then ends velto-mcp as the console's close does. Ids are reused,
// so the process found by the parent's id must be older than velto-mcp; one
// that is not took an ended parent's id. A program started by wine from
// Linux has no parent (its id is 0): nothing is watched then.

#include "platform/parent_watch.hpp"

#include "platform/windows/control_events.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <thread>

namespace velto {
namespace {

// When the process was created, in the system's ticks; 0 when not told.
ULONGLONG created(HANDLE process) noexcept {
    FILETIME creation{};
    FILETIME exit{};
    FILETIME kernel{};
    FILETIME user{};
    if (!::GetProcessTimes(process, &creation, &exit, &kernel, &user)) return 0;
    return (ULONGLONG{creation.dwHighDateTime} << 32) | creation.dwLowDateTime;
}

}  // namespace

ProcessId parent_process() noexcept {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    const DWORD self = ::GetCurrentProcessId();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    for (bool more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
    ::CloseHandle(snapshot);
    return static_cast<ProcessId>(parent);
}

bool end_with_parent(ProcessId parent) noexcept {
    if (parent <= 0) return false;
    const HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                         static_cast<DWORD>(parent));
    // No such process: the parent has ended already.
    if (process == nullptr && ::GetLastError() == ERROR_INVALID_PARAMETER) return end_as_by_console_close();
    if (process == nullptr) return false;
    const ULONGLONG parent_created = created(process);
    if (parent_created == 0 || parent_created > created(::GetCurrentProcess())) {
        ::CloseHandle(process);
        return end_as_by_console_close();  // the id went to a younger process
    }
    try {
        std::thread([process] {
            ::WaitForSingleObject(process, INFINITE);
            end_as_by_console_close();
        }).detach();
    } catch (...) {
        ::CloseHandle(process);
        return false;
    }
    return true;
}

}  // namespace velto
