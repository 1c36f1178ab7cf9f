// Child processes on POSIX: waitid to wait without reaping, waitpid to reap,
// SIGKILL to end.

#include "platform/process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace velto {

void wait_until_ended(ProcessId child) noexcept {
    siginfo_t ended{};
    // Only an interrupting signal repeats the wait; another error, such as no such child, ends it
    // silently.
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

// A child ended by a signal has no exit status, so it counts as unclean.
bool exited_cleanly(int status) noexcept { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

void kill_child(ProcessId child) noexcept { ::kill(child, SIGKILL); }

}  // namespace velto
