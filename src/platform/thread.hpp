#pragma once
// Work on a thread of its own, with a stack of a given size, while the
// calling thread goes on with other work.

#include <cstddef>
#include <functional>

namespace velto {

// Runs `work` on a new thread with a stack of `stack_bytes` while `meanwhile`
// runs on this one, and returns once both are done. False, with neither run,
// when no thread could be started.
bool run_beside(std::size_t stack_bytes, const std::function<void()>& work, const std::function<void()>& meanwhile);

}  // namespace velto
