// Threads on POSIX systems.

#include "platform/thread.hpp"

#include <pthread.h>

namespace velto {
namespace {

// `work` points to the caller's function object, not to a copy, so that object must stay alive
// until the thread is joined.
void* run_work(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return nullptr;
}

}  // namespace

bool run_beside(std::size_t stack_bytes, const std::function<void()>& work, const std::function<void()>& meanwhile) {
    pthread_attr_t attr;
    // False, here or after a refused creation, means that neither `work` nor `meanwhile` has run.
    if (::pthread_attr_init(&attr) != 0) return false;
    ::pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    const int rc = ::pthread_create(&thread, &attr, run_work, const_cast<std::function<void()>*>(&work));
    ::pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    meanwhile();
    ::pthread_join(thread, nullptr);
    return true;
}

}  // namespace velto
