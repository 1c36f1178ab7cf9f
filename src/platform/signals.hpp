#pragma once
// The termination signals (SIGTERM, SIGINT, SIGHUP) as a descriptor the main
// thread can wait on. While a message is handled a signal is held for the
// main thread, which polls the descriptor and alone acts on it: on Linux the
// signals are blocked in both threads and the descriptor is a signalfd;
// elsewhere a handler writes the signal to a pipe. Otherwise a signal ends
// the program at once.

#include <csignal>
#include <functional>

namespace velto {

// A write to a closed pipe then fails with EPIPE instead of ending the program.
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

    // -1 when nothing is watched.
    int fd() const noexcept { return fd_; }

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
    // Runs `before_ending`, then ends the program by `signo` at its default action.
    [[noreturn]] void end_by(int signo) const;
    sigset_t set_;
    int fd_ = -1;
    std::function<void()> before_ending_;
};

}  // namespace velto
