// Starting a child on POSIX: posix_spawn with explicit file actions and
// signal settings.

#include "platform/unix/spawn_setup.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; spawn() passes it on, so the child gets our
// environment.
extern char** environ;

namespace velto {

SpawnSetup::SpawnSetup(const std::string& program, const std::vector<std::string>& args, int stdin_fd,
                       int stdout_fd)
    : program_(program) {
    // argv_ points into the caller's strings, which must outlive spawn().
    argv_.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv_.push_back(const_cast<char*>(arg.c_str()));
    argv_.push_back(nullptr);

    posix_spawn_file_actions_init(&actions_);
    // The copies dup2 makes stay open across exec even where the originals are close-on-exec.
    posix_spawn_file_actions_adddup2(&actions_, stdin_fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions_, stdout_fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    posix_spawnattr_init(&attr_);
    sigset_t default_signals;
    sigset_t no_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);  // we ignore it; the child must not
    sigemptyset(&no_signals);
    posix_spawnattr_setsigdefault(&attr_, &default_signals);
    // A signal mask is inherited across exec, so signals blocked here would otherwise stay blocked
    // in the child.
    posix_spawnattr_setsigmask(&attr_, &no_signals);
    add_flags(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

SpawnSetup::~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
}

// Setting the attribute replaces all its flags, so they are gathered in flags_ and a later call
// keeps the earlier ones.
void SpawnSetup::add_flags(short flags) noexcept {
    flags_ = static_cast<short>(flags_ | flags);
    posix_spawnattr_setflags(&attr_, flags_);
}

Expected<ProcessId, OsError> SpawnSetup::spawn() noexcept {
    pid_t pid = -1;
    // posix_spawnp returns its error instead of setting errno, and looks up a name without a slash
    // on PATH.
    if (const int error = ::posix_spawnp(&pid, program_.c_str(), &actions_, &attr_, argv_.data(), environ); error != 0)
        return Unexpected(OsError(error));
    return pid;
}

}  // namespace velto
