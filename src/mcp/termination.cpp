/*
 * Stops the curl process and removes the body file of the call in progress, on a cancellation or a
 * termination signal. One shared InFlightCall records both under a mutex. cancel() clears the
 * record and the program goes on, while end() keeps the lock for good. The signals watch() selects
 * reach its descriptor only while blocked; end_program() reads one there, ends the call and dies
 * by it.
 */
#include "mcp/termination.hpp"

#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace velto {

void InFlightCall::Held::remove_body_file(const std::string& path) {
    ::unlink(path.c_str());  // a failed removal is not reported
    if (call_.body_file_ == path) call_.body_file_.clear();
}

void InFlightCall::Held::kill_curl(pid_t pid) {
    if (call_.curl_ == pid) ::kill(pid, SIGKILL);
}

// False means the pid is no longer recorded, as after stop_recorded has reaped it, so the caller
// must not wait for it again.
bool InFlightCall::Held::forget_curl(pid_t pid) {
    if (call_.curl_ != pid) return false;
    call_.curl_ = -1;
    return true;
}

void InFlightCall::stop_recorded() {
    if (curl_ > 0) {
        ::kill(curl_, SIGKILL);
        // The message thread may be waiting for it too; it reaps only what it can still forget.
        while (::waitpid(curl_, nullptr, 0) < 0 && errno == EINTR) {}
        // Once reaped, the pid may be given to another process, so it must not be signalled again.
        curl_ = -1;
    }
    if (!body_file_.empty()) ::unlink(body_file_.c_str());
    body_file_.clear();
}

void InFlightCall::end() {
    // Never unlocked: a later begin() or cancel() blocks until the process exits.
    mutex_.lock();
    stop_recorded();
}

void InFlightCall::cancel() {
    const std::lock_guard lock(mutex_);
    cancelled_ = true;
    stop_recorded();
}

void InFlightCall::begin() {
    const std::lock_guard lock(mutex_);
    cancelled_ = false;
}

InFlightCall& in_flight_call() {
    static InFlightCall call;
    return call;
}

TerminationSignals::TerminationSignals() { sigemptyset(&set_); }

TerminationSignals::TerminationSignals(TerminationSignals&& other) noexcept
    : set_(other.set_), fd_(std::exchange(other.fd_, -1)) {}

TerminationSignals::~TerminationSignals() {
    if (fd_ >= 0) ::close(fd_);
}

TerminationSignals TerminationSignals::watch() {
    TerminationSignals signals;
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        // An ignored signal stays ignored, as SIGHUP under nohup.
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
    in_flight_call().end();
    // Raised again at its default action, so our parent sees us killed by it.
    ::signal(signo, SIG_DFL);
    ::raise(signo);
    // A blocked signal stays pending after raise; unblocking it delivers it.
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signo);
    ::pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    ::_exit(128 + signo);  // not reached
}

}  // namespace velto
