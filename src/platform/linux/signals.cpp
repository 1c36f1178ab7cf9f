// The termination signals on Linux: a signalfd, and a signal mask per thread.

#include "platform/signals.hpp"

#include <pthread.h>
#include <sys/signalfd.h>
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

TerminationSignals TerminationSignals::watch(std::function<void()> before_ending) {
    TerminationSignals signals;
    signals.before_ending_ = std::move(before_ending);
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(signo, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&signals.set_, signo);
    }
    signals.fd_ = ::signalfd(-1, &signals.set_, SFD_CLOEXEC);
    if (signals.fd_ < 0) sigemptyset(&signals.set_);  // then the default actions end the program
    return signals;
}

TerminationSignals::Blocked::Blocked(const sigset_t& set) : set_(set) {
    ::pthread_sigmask(SIG_BLOCK, &set_, nullptr);
}

TerminationSignals::Blocked::~Blocked() { ::pthread_sigmask(SIG_UNBLOCK, &set_, nullptr); }

void TerminationSignals::end_program() const {
    signalfd_siginfo info{};
    int signo = SIGTERM;
    if (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) signo = static_cast<int>(info.ssi_signo);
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
