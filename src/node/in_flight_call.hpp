#pragma once
// The curl and the request-body file of the call in flight, recorded so that
// ending on SIGTERM, SIGINT or SIGHUP leaves neither behind.
//
// While a message is handled, the termination signals are blocked in both
// threads and the main thread waits in poll() on a signalfd beside the
// message thread's "done" descriptor. When one comes, the main thread takes
// the in-flight record's lock for good (so the message thread can create no
// body file and start no curl after it), kills and reaps the recorded curl,
// removes the recorded body file, and raises the signal again at its default
// action. Outside a handling nothing is in flight, the signals are let in, and
// their default action ends the program at once.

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
        void record_body_file(const std::string& path) { call_.body_file_ = path; }
        // Removes the file, then forgets it.
        void remove_body_file(const std::string& path);
        void record_curl(ProcessId pid) { call_.curl_ = pid; }
        void forget_curl(ProcessId pid);

    private:
        InFlightCall& call_;
        std::unique_lock<std::mutex> lock_;
    };

    Held hold() { return Held(*this); }

    // Ends the call for good: the lock is never given back. The recorded curl
    // is still our unreaped child (it is reaped only after being forgotten),
    // so its pid cannot have been reused.
    void end();

private:
    std::mutex mutex_;
    std::string body_file_;
    ProcessId curl_ = -1;
};


}  // namespace velto
