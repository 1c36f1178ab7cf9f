#pragma once
// The termination signals (SIGTERM, SIGINT, SIGHUP) as a descriptor the main
// thread can wait on. While a message is handled a signal is held for the
// main thread, which polls the descriptor and alone acts on it: on Linux the
// signals are blocked in both threads and the descriptor is a signalfd;
// elsewhere a handler writes the signal to a pipe. Otherwise a handler ends
// the program at once: nothing is in flight then.
//
// Each watched signal is caught, never left at its default action, and
// unblocked at start whatever mask velto-mcp inherited: as the first process
// of a PID namespace (PID 1, as under `docker run -i`) the kernel drops a
// signal whose action is the default, and a signal blocked by the parent
// would otherwise never arrive. The program ends by the signal at its
// default action, or where that does nothing (PID 1), with status 128 plus
// the signal's number.

#include "platform/native_handle.hpp"

#include <functional>

namespace velto {

// A write to a closed pipe then fails instead of ending the program.
void ignore_broken_pipes() noexcept;

// The termination signals that were not ignored at start (an ignored one,
// as under nohup, stays ignored), and a descriptor that is readable while
// one of them is pending and blocked.
class TerminationSignals {
public:
    // Reads the dispositions; call before any thread is started.
    // `before_ending` runs on the thread that ends the program, before it ends.
    static TerminationSignals watch(std::function<void()> before_ending);
    // No signals watched: for loops driven by tests.
    static TerminationSignals none() { return TerminationSignals(); }

    TerminationSignals(TerminationSignals&& other) noexcept;
    TerminationSignals(const TerminationSignals&) = delete;
    ~TerminationSignals();

    // What a wait beside a message waits on for a signal held: readable
    // while one is pending. NO_HANDLE when nothing is watched.
    NativeHandle handle() const noexcept { return fd_; }

    // Holds the signals for the main thread until the guard goes; call on
    // the main thread before it starts the message thread. A signal still
    // held then ends the program.
    class Blocked {
    public:
        explicit Blocked(const TerminationSignals& signals);
        ~Blocked();
        Blocked(const Blocked&) = delete;

    private:
        const TerminationSignals& signals_;
    };
    Blocked block() const { return Blocked(*this); }

    // Runs `before_ending`, then ends the program by the pending signal.
    [[noreturn]] void end_program() const;

private:
    TerminationSignals();
    // The termination signals not ignored at start, into watched_.
    void read_dispositions() noexcept;
    // Catches each watched signal with `handler`, then unblocks them in this thread.
    void catch_and_unblock(void (*handler)(int)) const noexcept;
    // Runs `before_ending`, then ends the program by `signo` at its default action.
    [[noreturn]] void end_by(int signo) const;
    unsigned watched_ = 0;  // the platform's own numbering of the signals watched
    NativeHandle fd_ = NO_HANDLE;  // POSIX: a descriptor; Windows: an event object, set while one is held
    std::function<void()> before_ending_;
};

}  // namespace velto
