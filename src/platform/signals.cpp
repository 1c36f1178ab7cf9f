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

void end_by_default_action(int signo) noexcept {
    // Raised again at its default action, so our parent sees us killed by it.
    ::signal(signo, SIG_DFL);
    ::raise(signo);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signo);
    ::pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    // Still here: as PID 1 the kernel dropped the signal at its default action.
    ::_exit(128 + signo);
}

void TerminationSignals::read_dispositions() noexcept {
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(signo, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&set_, signo);
    }
}

void TerminationSignals::catch_and_unblock(void (*handler)(int)) const noexcept {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = set_;
    action.sa_flags = SA_RESTART;
    for (int signo : {SIGTERM, SIGINT, SIGHUP})
        if (sigismember(&set_, signo)) ::sigaction(signo, &action, nullptr);
    // A mask inherited across exec would hold them for good.
    ::pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
}

void TerminationSignals::end_by(int signo) const {
    if (before_ending_) before_ending_();
    end_by_default_action(signo);
}

}  // namespace velto
