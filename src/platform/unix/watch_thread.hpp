#pragma once
// The threads that watch for an ending (the parent's, the replies' reader's)
// and then tell the main thread: each needs little stack, and a small one
// keeps its address space out of the way of a tight limit; each starts with
// every signal blocked, so that none is ever delivered on it.

#include <pthread.h>

namespace velto {

// Starts `run(arg)` on such a thread: joinable through `joinable`, or
// detached where that is null. False when no thread could be started.
bool start_watch_thread(void* (*run)(void*), void* arg, pthread_t* joinable) noexcept;

}  // namespace velto
