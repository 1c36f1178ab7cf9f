// Starting a child on Linux: every descriptor above the standard streams is
// closed in the child, those our own parent left open too.

#include "platform/process.hpp"
#include "platform/unix/spawn_setup.hpp"

#include <unistd.h>

namespace velto {

Expected<ChildProcess, OsError> ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                                                    NativeHandle input, NativeHandle output) {
    SpawnSetup setup(program, args, input, output);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions(), STDERR_FILENO + 1);
    const Expected<ProcessId, OsError> pid = setup.spawn();
    if (!pid) return Unexpected(pid.error());
    return ChildProcess(*pid);
}

}  // namespace velto
