#pragma once
// The one owner of what a tool call leaves outside the process while it
// runs: its request-body file and its curl. Nothing else creates the file,
// starts curl, kills, reaps or removes them, and each ending does so once,
// whichever comes first: the reply, a failure, a cancellation, or ending the
// program (on a termination signal).
//
// The rule that makes this hold: each is recorded before it exists and
// forgotten before it is gone. The file is created, and curl started, under
// the record's lock in the same step that records them, so an ending that
// takes the lock finds all of it or none. The file is removed only from the
// record, which forgets it in the same step, so a path is never removed
// twice. curl is forgotten before it is reaped, so a curl in the record is
// always our unreaped child and killing it cannot hit another process.
//
// Threads: the message thread creates, starts, waits and reaps; it is the
// only one that reaps, but for the ending of the program. The main thread
// cancels (kills curl, removes the file, refuses anything more for the
// call; the message thread then reaps the killed curl) or ends the program:
// it then takes the lock for good, so that nothing more can be started,
// kills and reaps curl and removes the file, and the message thread, should
// it reach the lock, waits there until the process is gone.

#include "platform/handle.hpp"
#include "platform/process.hpp"
#include "platform/result.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velto {

// Why no body file was made: its path was taken (another name may do), the
// call is cancelled, or the system refused.
enum class BodyFileFailure { name_taken, cancelled, refused };

class InFlightCall {
public:
    // A new private file at `path` for the call's request body (see
    // create_private_file), recorded: its descriptor, or why there is none.
    Expected<Handle, BodyFileFailure> create_body_file(const std::string& path);
    // Removes the recorded body file, unless an ending has removed it already.
    void remove_body_file() noexcept;

    // Starts the call's curl (see ChildProcess::start), recorded: its id, or
    // nothing when it cannot be started or the call is cancelled.
    std::optional<ProcessId> start_curl(const std::string& program, const std::vector<std::string>& args,
                                        NativeHandle stdin_pipe, NativeHandle stdout_pipe);
    // Kills the recorded curl: for a curl that must not go on.
    void kill_curl() noexcept;
    // On the message thread: waits until the recorded curl has ended, then
    // forgets and reaps it. How it ended, or nothing when none was recorded
    // or waiting failed.
    std::optional<ChildExit> wait_for_curl() noexcept;

    // On the main thread, only while no message thread runs: the next call
    // may start what it needs.
    void begin() noexcept;
    // On the main thread: stops the call and lets the program go on. curl is
    // killed and the file gone when this returns, and the call can start
    // nothing more.
    void cancel() noexcept;
    // On the main thread, as the program ends: kills and reaps curl, removes
    // the file, and never gives the lock back.
    void end() noexcept;

private:
    // Under the lock.
    void kill_recorded() noexcept;
    void remove_recorded() noexcept;

    std::mutex mutex_;
    std::string body_file_;             // empty when none is recorded
    std::optional<ChildProcess> curl_;  // unreaped while recorded
    bool curl_killed_ = false;
    bool cancelled_ = false;
};

}  // namespace velto
