// The termination signals, what both ways of holding them share.

#include "platform/signals.hpp"

#include <pthread.h>
#include <unistd.h>

#include <utility>

namespace velto {

void ignore_broken_pipes() noexcept { ::signal(SIGPIPE, SIG_IGN); }

TerminationSignals::TerminationSignals() { sigemptyset(&set_); }

TerminationSignals::TerminationSignals(TerminationSignals&& other) noexcept
    : set_(other.set_), fd_(std::exchange(other.fd_, -1)), before_ending_(std::move(other.before_ending_)) {}

TerminationSignals::~TerminationSignals() {
    if (fd_ >= 0) ::close(fd_);
}

void TerminationSignals::end_by(int signo) const {
    if (before_ending_) before_ending_();
    // Raised again at its default action, so our parent sees us killed by it.
    ::signal(signo, SIG_DFL);
    ::raise(signo);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signo);
    ::pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    ::_exit(128 + signo);  // not reached
}

}  // namespace velto
