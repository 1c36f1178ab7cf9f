#pragma once
// The termination signals (SIGTERM, SIGINT, SIGHUP) as a descriptor the main
// thread can wait on: while a message is handled they are blocked in both
// threads and the main thread polls a signalfd, so it alone acts on one.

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

    // Blocks the signals in this thread, and so in the threads it starts,
    // until the guard goes; a signal still pending then ends the program.
    class Blocked {
    public:
        explicit Blocked(const sigset_t& set);
        ~Blocked();
        Blocked(const Blocked&) = delete;

    private:
        const sigset_t& set_;
    };
    Blocked block() const { return Blocked(set_); }

    // Runs `before_ending`, then ends the program by the pending signal.
    [[noreturn]] void end_program() const;

private:
    TerminationSignals();
    sigset_t set_;
    int fd_ = -1;
    std::function<void()> before_ending_;
};

}  // namespace velto
