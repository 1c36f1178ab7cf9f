// Watch threads on POSIX systems.

#include "platform/unix/watch_thread.hpp"

#include <signal.h>

#include <algorithm>
#include <climits>
#include <cstddef>

namespace velto {
namespace {

constexpr std::size_t WATCH_STACK = 64 * 1024;

}  // namespace

bool start_watch_thread(void* (*run)(void*), void* arg, pthread_t* joinable) noexcept {
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return false;
    ::pthread_attr_setstacksize(&attr, std::max(WATCH_STACK, static_cast<std::size_t>(PTHREAD_STACK_MIN)));
    if (joinable == nullptr) ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    sigset_t all, before;
    // A new thread inherits its creator's mask, so everything is blocked before the creation and
    // the old mask put back after it. Blocking inside `run` would leave a moment when a signal
    // could arrive there.
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t thread;
    const int rc = ::pthread_create(&thread, &attr, run, arg);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::pthread_attr_destroy(&attr);
    // Written only on success, and perhaps after `run` has begun, so `run` must not read it.
    if (rc == 0 && joinable != nullptr) *joinable = thread;
    return rc == 0;
}

}  // namespace velto
