// Child processes on Linux: posix_spawn with explicit file actions and
// signal settings, waitid to wait without reaping, waitpid to reap.

#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace velto {
namespace {

// The spawn's file actions and attributes, destroyed when it is over.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
};

}  // namespace

std::optional<ProcessId> spawn_child(const std::string& program, const std::vector<std::string>& args, int stdin_fd,
                                     int stdout_fd) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, stdin_fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, stdout_fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Nothing else crosses into the child, not even descriptors our own parent left open.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    sigset_t default_signals;
    sigset_t no_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);  // we ignore it; the child must not
    sigemptyset(&no_signals);
    posix_spawnattr_setsigdefault(&setup.attr, &default_signals);
    posix_spawnattr_setsigmask(&setup.attr, &no_signals);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    if (::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ) != 0)
        return std::nullopt;
    return pid;
}

void wait_until_ended(ProcessId child) noexcept {
    siginfo_t ended{};
    while (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
}

std::optional<int> reap(ProcessId child) noexcept {
    int status = 0;
    pid_t got;
    do got = ::waitpid(child, &status, 0);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return std::nullopt;
    return status;
}

bool exited_cleanly(int status) noexcept { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

void kill_child(ProcessId child) noexcept { ::kill(child, SIGKILL); }

}  // namespace velto
