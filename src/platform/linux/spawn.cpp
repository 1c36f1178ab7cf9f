// Starting a child on Linux: every descriptor above the standard streams is
// closed in the child, those our own parent left open too.

#include "platform/process.hpp"
#include "platform/spawn_setup.hpp"

#include <unistd.h>

namespace velto {

std::optional<ProcessId> spawn_child(const std::string& program, const std::vector<std::string>& args, int stdin_fd,
                                     int stdout_fd) {
    SpawnSetup setup(program, args, stdin_fd, stdout_fd);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions(), STDERR_FILENO + 1);
    return setup.spawn();
}

}  // namespace velto
