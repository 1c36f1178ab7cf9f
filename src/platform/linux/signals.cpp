// The termination signals on Linux: a signalfd, and a signal mask per thread.

#include "platform/signals.hpp"

#include "platform/unix/termination.hpp"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace velto {
namespace {

// Runs only where the signals are not blocked, outside a message, when
// nothing is in flight.
extern "C" void on_termination_signal(int signo) { end_by_default_action(signo); }

}  // namespace

TerminationSignals TerminationSignals::watch(std::function<void()> before_ending) {
    TerminationSignals signals;
    signals.before_ending_ = std::move(before_ending);
    signals.read_dispositions();
    signals.catch_and_unblock(on_termination_signal);
    const sigset_t set = signal_set(signals.watched_);
    signals.fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (signals.fd_ < 0) signals.watched_ = 0;  // then the handler ends the program, even in a call
    return signals;
}

// Blocked in this thread, and so in the message thread it starts.
TerminationSignals::Blocked::Blocked(const TerminationSignals& signals) : signals_(signals) {
    const sigset_t set = signal_set(signals_.watched_);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignals::Blocked::~Blocked() {
    const sigset_t set = signal_set(signals_.watched_);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void TerminationSignals::end_program() const {
    signalfd_siginfo info{};
    int signo = SIGTERM;
    if (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) signo = static_cast<int>(info.ssi_signo);
    end_by(signo);
}

}  // namespace velto
