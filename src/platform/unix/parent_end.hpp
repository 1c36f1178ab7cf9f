#pragma once
// How a POSIX platform waits for the parent's end, for the watch's thread.

#include "platform/process.hpp"

namespace velto {

// Each platform folder's own: returns once `parent` is no longer this
// process's parent, at once if it is not by the time the watch is set.
void wait_for_parent_end(ProcessId parent) noexcept;
// The portable way, by looking at the parent id.
void poll_for_parent_end(ProcessId parent) noexcept;

}  // namespace velto
