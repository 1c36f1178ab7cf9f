#pragma once
// What starting a child takes on every POSIX system: its arguments, its
// standard streams, its signals. Each platform adds how the other
// descriptors are kept out, then spawns.

#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/result.hpp"

#include <spawn.h>

#include <string>
#include <vector>

namespace velto {

class SpawnSetup {
public:
    SpawnSetup(const std::string& program, const std::vector<std::string>& args, int stdin_fd, int stdout_fd);
    ~SpawnSetup();
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t& actions() noexcept { return actions_; }
    // Adds to the attribute flags already set.
    void add_flags(short flags) noexcept;
    // Starts the program, looked up on PATH: its id, or the error of the start.
    Expected<ProcessId, OsError> spawn() noexcept;

private:
    const std::string& program_;
    std::vector<char*> argv_;
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
    short flags_ = 0;
};

}  // namespace velto
