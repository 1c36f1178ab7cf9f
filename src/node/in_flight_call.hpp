#pragma once
// The curl and the request-body file of the call in flight, recorded so that
// ending on SIGTERM, SIGINT or SIGHUP leaves neither behind, and that a
// cancelled call is stopped the same way without ending.
//
// While a message is handled, the termination signals are blocked in both
// threads and the main thread waits in poll() on a signalfd beside the
// message thread's "done" descriptor. When one comes, the main thread takes
// the in-flight record's lock for good (so the message thread can create no
// body file and start no curl after it), kills and reaps the recorded curl,
// removes the recorded body file, and raises the signal again at its default
// action. Outside a handling nothing is in flight, the signals are let in, and
// their default action ends the program at once.
//
// A cancelled call is stopped from the main thread under the same lock: the
// recorded curl is killed and reaped, the recorded body file removed, and
// the call is marked cancelled, so the message thread creates no body file
// and starts no curl for it after that; its run_curl sees its curl gone and
// fails at once. The mark is cleared before the next message's thread starts.

#include "platform/process.hpp"

#include <mutex>
#include <string>

namespace velto {

// The body file and the curl of the one call in flight. Each is created and
// recorded under the lock, and forgotten under it before it is gone, so the
// ending sees either all of it or none.
class InFlightCall {
public:
    // The record, locked while this lives.
    class Held {
    public:
        explicit Held(InFlightCall& call) : call_(call), lock_(call.mutex_) {}
        // Whether the call was cancelled: then nothing more may be started for it.
        bool cancelled() const { return call_.cancelled_; }
        void record_body_file(const std::string& path) { call_.body_file_ = path; }
        // Removes the file, then forgets it.
        void remove_body_file(const std::string& path);
        void record_curl(ProcessId pid) { call_.curl_ = pid; }
        // Kills the curl unless a cancellation has already reaped it.
        void kill_curl(ProcessId pid);
        // Forgets the curl; false when a cancellation has already reaped it,
        // so the caller must not wait for it.
        bool forget_curl(ProcessId pid);

    private:
        InFlightCall& call_;
        std::unique_lock<std::mutex> lock_;
    };

    Held hold() { return Held(*this); }

    // Ends the call for good: the lock is never given back. The recorded curl
    // is still our unreaped child (it is reaped only after being forgotten),
    // so its pid cannot have been reused.
    void end();

    // Stops the call and lets the program go on: what the call started is
    // gone when this returns, and it can start nothing more.
    void cancel();
    // The next message's call may start what it needs. Only while no message
    // thread runs.
    void begin();

private:
    // Kills and reaps the recorded curl and removes the recorded body file; under the lock.
    void stop_recorded();

    std::mutex mutex_;
    std::string body_file_;
    ProcessId curl_ = -1;
    bool cancelled_ = false;
};


}  // namespace velto
