// The termination signals on POSIX systems: a handler writes each to a
// pipe. While the main thread holds them it reads them from the pipe;
// otherwise the handler ends the program as the default action would.

#include "platform/signals.hpp"

#include "platform/fd.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace velto {
namespace {

int signal_pipe = -1;  // the write end, for the handler
std::atomic<bool> held{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads it");

void raise_at_default(int signo) noexcept {
    ::signal(signo, SIG_DFL);
    ::raise(signo);
}

// The signal is written before `held` is read, and holding ends before the
// pipe is read: whichever of the two comes second sees the signal.
extern "C" void on_termination_signal(int signo) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] const ssize_t written = ::write(signal_pipe, &byte, 1);
    if (!held.load()) raise_at_default(signo);
    errno = saved;
}

// A signal the pipe holds, or 0.
int take_signal(int fd) noexcept {
    unsigned char byte = 0;
    return ::read(fd, &byte, 1) == 1 ? byte : 0;
}

}  // namespace

TerminationSignals TerminationSignals::watch(std::function<void()> before_ending) {
    TerminationSignals signals;
    signals.before_ending_ = std::move(before_ending);
    // Neither end may block: not the handler's write, not the read that looks for a signal.
    std::optional<Pipe> pipe = make_nonblocking_pipe();
    if (!pipe) return signals;  // then the default actions end the program
    signal_pipe = pipe->write_end.release();
    signals.fd_ = pipe->read_end.release();
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(signo, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&signals.set_, signo);
    }
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    action.sa_mask = signals.set_;
    action.sa_flags = SA_RESTART;
    for (int signo : {SIGTERM, SIGINT, SIGHUP})
        if (sigismember(&signals.set_, signo)) ::sigaction(signo, &action, nullptr);
    return signals;
}

TerminationSignals::Blocked::Blocked(const TerminationSignals& signals) : signals_(signals) {
    if (signals_.fd_ >= 0) held.store(true);
}

TerminationSignals::Blocked::~Blocked() {
    if (signals_.fd_ < 0) return;
    held.store(false);
    if (const int signo = take_signal(signals_.fd_); signo != 0) raise_at_default(signo);
}

void TerminationSignals::end_program() const {
    const int signo = take_signal(fd_);
    end_by(signo != 0 ? signo : SIGTERM);
}

}  // namespace velto
