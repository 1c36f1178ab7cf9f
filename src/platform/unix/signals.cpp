// The termination signals, what both ways of holding them share.

#include "platform/signals.hpp"

#include "platform/unix/termination.hpp"

#include <pthread.h>
#include <unistd.h>

#include <iterator>
#include <utility>

namespace velto {

void ignore_broken_pipes() noexcept { ::signal(SIGPIPE, SIG_IGN); }

TerminationSignals::TerminationSignals() = default;

sigset_t signal_set(unsigned watched) noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (unsigned i = 0; i < std::size(TERMINATION_SIGNALS); ++i)
        if ((watched & (1u << i)) != 0) sigaddset(&set, TERMINATION_SIGNALS[i]);
    return set;
}

TerminationSignals::TerminationSignals(TerminationSignals&& other) noexcept
    : watched_(other.watched_), fd_(std::exchange(other.fd_, -1)), before_ending_(std::move(other.before_ending_)) {}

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
    for (unsigned i = 0; i < std::size(TERMINATION_SIGNALS); ++i) {
        struct sigaction current {};
        if (::sigaction(TERMINATION_SIGNALS[i], nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            watched_ |= 1u << i;
    }
}

void TerminationSignals::catch_and_unblock(void (*handler)(int)) const noexcept {
    struct sigaction action {};
    action.sa_handler = handler;
    const sigset_t set = signal_set(watched_);
    action.sa_mask = set;
    action.sa_flags = SA_RESTART;
    for (const int signo : TERMINATION_SIGNALS)
        if (sigismember(&set, signo)) ::sigaction(signo, &action, nullptr);
    // A mask inherited across exec would hold them for good.
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void TerminationSignals::end_by(int signo) const {
    if (before_ending_) before_ending_();
    end_by_default_action(signo);
}

}  // namespace velto
