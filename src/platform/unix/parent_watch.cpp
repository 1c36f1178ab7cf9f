// The watch on the parent, what both platform paths share.

#include "platform/parent_watch.hpp"

#include "platform/unix/parent_end.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <memory>
#include <new>
#include <optional>

namespace velto {
namespace {

// A thread that waits and sends one signal needs little stack; a small one
// keeps its address space out of the way of a tight limit.
constexpr std::size_t WATCH_STACK = 64 * 1024;

struct Watch {
    ProcessId parent;
    int signo;  // sent to this process once the parent has ended
};

// The signal a termination signal from outside would be: SIGTERM, or where
// that was ignored at start, the first of SIGHUP and SIGINT that was not.
std::optional<int> ending_signal() noexcept {
    for (const int signo : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction current {};
        if (::sigaction(signo, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) return signo;
    }
    return std::nullopt;
}

void* watch_parent(void* arg) {
    const std::unique_ptr<Watch> watch(static_cast<Watch*>(arg));
    wait_for_parent_end(watch->parent);
    ::kill(::getpid(), watch->signo);
    return nullptr;
}

// Starts the thread with the termination signals blocked from its birth, so
// that none is ever delivered on it.
bool start_watching(pthread_attr_t& attr, std::unique_ptr<Watch>& watch) noexcept {
    sigset_t blocked, before;
    sigemptyset(&blocked);
    for (const int signo : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&blocked, signo);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
    pthread_t thread;
    const int rc = ::pthread_create(&thread, &attr, watch_parent, watch.get());
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (rc != 0) return false;
    watch.release();  // the thread's now
    return true;
}

}  // namespace

ProcessId parent_process() noexcept { return ::getppid(); }

bool end_with_parent(ProcessId parent) noexcept {
    const std::optional<int> signo = ending_signal();
    if (!signo) return false;
    std::unique_ptr<Watch> watch(new (std::nothrow) Watch{parent, *signo});
    pthread_attr_t attr;
    if (!watch || pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, std::max(WATCH_STACK, static_cast<std::size_t>(PTHREAD_STACK_MIN)));
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    const bool started = start_watching(attr, watch);
    pthread_attr_destroy(&attr);
    return started;
}

void poll_for_parent_end(ProcessId parent) noexcept {
    const timespec quarter_second{0, 250'000'000};
    while (::getppid() == parent) ::nanosleep(&quarter_second, nullptr);
}

}  // namespace velto
