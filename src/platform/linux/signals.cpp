// The termination signals on Linux: a signalfd, and a signal mask per thread.

#include "platform/signals.hpp"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace velto {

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

// Blocked in this thread, and so in the message thread it starts.
TerminationSignals::Blocked::Blocked(const TerminationSignals& signals) : signals_(signals) {
    ::pthread_sigmask(SIG_BLOCK, &signals_.set_, nullptr);
}

TerminationSignals::Blocked::~Blocked() { ::pthread_sigmask(SIG_UNBLOCK, &signals_.set_, nullptr); }

void TerminationSignals::end_program() const {
    signalfd_siginfo info{};
    int signo = SIGTERM;
    if (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) signo = static_cast<int>(info.ssi_signo);
    end_by(signo);
}

}  // namespace velto
