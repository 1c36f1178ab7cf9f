#pragma once
// How a child is started on Windows, by velto-mcp for curl and by the
// bundle's launcher for velto-mcp: suspended, with a list of the handles it
// may inherit (its standard streams, nothing else), then put in a job that
// kills it when the job's last handle closes, and let run.

#include "platform/os_error.hpp"
#include "platform/result.hpp"

#include <windows.h>

#include <optional>
#include <string>

namespace velto {

// An inheritable copy of `handle`, for a child alone; null when refused.
HANDLE inheritable(HANDLE handle) noexcept;

// A child's standard input, output and error, inheritable copies that close
// when this goes; a null one is none.
struct ChildStreams {
    HANDLE items[3] = {nullptr, nullptr, nullptr};
    ChildStreams() = default;
    ChildStreams(const ChildStreams&) = delete;
    ChildStreams& operator=(const ChildStreams&) = delete;
    ~ChildStreams();
};

// A job that kills what is in it when its last handle closes; null when refused.
HANDLE kill_on_close_job() noexcept;

// Starts `program` suspended with the command line `line` and `streams` as
// its standard streams, inheriting those alone.
Expected<PROCESS_INFORMATION, OsError> start_suspended(const std::wstring& program, std::wstring line,
                                                       const ChildStreams& streams);

// Puts the child `started` suspended in `job` and lets it run, closing its
// thread's handle; why not, where it cannot be put there: it is then ended
// with `exit_code` and both its handles are closed.
std::optional<OsError> run_in_job(const PROCESS_INFORMATION& started, HANDLE job, UINT exit_code) noexcept;

}  // namespace velto
