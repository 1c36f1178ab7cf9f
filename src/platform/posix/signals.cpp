// The termination signals on POSIX systems: a handler writes each to a
// pipe. While the main thread holds them it reads them from the pipe;
// otherwise the handler ends the program as the default action would.

#include "platform/signals.hpp"

#include "platform/handle.hpp"
#include "platform/unix/termination.hpp"
#include "platform/unix/poll_waits.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace velto {
namespace {

int signal_pipe = -1;  // the write end, for the handler
std::atomic<bool> held{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads it");

// The signal is written before `held` is read, and holding ends before the
// pipe is read: whichever of the two comes second sees the signal.
extern "C" void on_termination_signal(int signo) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] const ssize_t written = ::write(signal_pipe, &byte, 1);
    if (!held.load()) end_by_default_action(signo);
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
    signals.read_dispositions();
    // Neither end may block: not the handler's write, not the read that looks for a signal.
    if (std::optional<Pipe> pipe = make_nonblocking_pipe()) {
        signal_pipe = pipe->write_end.release();
        signals.fd_ = pipe->read_end.release();
    }  // without one, nothing is held: the handler ends the program, even in a call
    signals.catch_and_unblock(on_termination_signal);
    return signals;
}

TerminationSignals::Blocked::Blocked(const TerminationSignals& signals) : signals_(signals) {
    if (signals_.fd_ >= 0) held.store(true);
}

TerminationSignals::Blocked::~Blocked() {
    if (signals_.fd_ < 0) return;
    held.store(false);
    if (const int signo = take_signal(signals_.fd_); signo != 0) end_by_default_action(signo);
}

void TerminationSignals::end_program() const {
    const int signo = take_signal(fd_);
    end_by(signo != 0 ? signo : SIGTERM);
}

}  // namespace velto
