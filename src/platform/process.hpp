#pragma once
// Child processes: started without a shell from explicit actions, waited
// for, killed and reaped by their id.

#include <optional>
#include <string>
#include <vector>

namespace velto {

using ProcessId = int;

// Starts `program`, looked up on PATH, with `args` after its name. Its
// standard input and output are the given descriptors, its standard error
// goes to /dev/null, no other descriptor crosses, SIGPIPE is back at its
// default and no signal is blocked. Returns its id, or nothing.
std::optional<ProcessId> spawn_child(const std::string& program, const std::vector<std::string>& args, int stdin_fd,
                                     int stdout_fd);

// Waits until the child has ended, leaving it unreaped: until it is reaped
// its id cannot be given to another process.
void wait_until_ended(ProcessId child) noexcept;
// Reaps the child: its wait status, or nothing when waiting failed.
std::optional<int> reap(ProcessId child) noexcept;
// Whether a wait status is that of a process that exited with status 0.
bool exited_cleanly(int status) noexcept;
// Kills the child with SIGKILL, still unreaped so its id is still its own.
void kill_child(ProcessId child) noexcept;

}  // namespace velto
