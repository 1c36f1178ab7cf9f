// The parent's end on Windows: not watched yet. parent_process names no
// process and end_with_parent starts no watch, so velto-mcp ends at the end
// of its input or by a control event, as without a watch on POSIX.

#include "platform/parent_watch.hpp"

namespace velto {

ProcessId parent_process() noexcept { return 0; }

bool end_with_parent(ProcessId) noexcept { return false; }

}  // namespace velto
