// Child processes on POSIX: waitid to wait without reaping, waitpid to reap,
// SIGKILL to end; programs looked up on PATH when started.

#include "platform/process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace velto {
namespace {

pid_t pid_of(std::intptr_t native) noexcept { return static_cast<pid_t>(native); }

// Takes a status from a waitpid without WUNTRACED, so a child that did not exit was killed:
// exit(3) gives {exited, 3}, SIGKILL gives {signalled, 9}.
ChildExit exit_of(int status) noexcept {
    if (WIFEXITED(status)) return {ChildExit::Way::exited, WEXITSTATUS(status)};
    return {ChildExit::Way::signalled, WTERMSIG(status)};
}

}  // namespace

std::string program_to_run(std::string_view name) { return std::string(name); }

ChildWatch::ChildWatch(ChildWatch&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

ChildWatch::~ChildWatch() = default;

// WNOWAIT leaves the ended child unreaped, so its id stays taken and reap() can still collect the
// status.
void ChildWatch::wait_until_ended() const noexcept {
    if (native_ < 0) return;
    siginfo_t ended{};
    while (::waitid(P_PID, static_cast<id_t>(native_), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

// Killed first, since reap() would otherwise block until the child ended by itself.
ChildProcess::~ChildProcess() {
    if (native_ < 0) return;
    kill();
    (void)reap();
}

ProcessId ChildProcess::id() const noexcept { return pid_of(native_); }

void ChildProcess::kill() const noexcept {
    // The guard matters: kill with -1 signals every process this one may signal.
    if (native_ >= 0) ::kill(pid_of(native_), SIGKILL);
}

ChildWatch ChildProcess::watch() const noexcept { return ChildWatch(native_); }

Expected<ChildExit, OsError> ChildProcess::reap() noexcept {
    // The id is given up before the wait, so a second reap() gets ECHILD and the destructor does
    // nothing, even after a failure.
    const pid_t pid = pid_of(std::exchange(native_, -1));
    // waitpid with -1 would collect any child, not this one.
    if (pid < 0) return Unexpected(OsError(ECHILD));
    int status = 0;
    pid_t got;
    do got = ::waitpid(pid, &status, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0) return Unexpected(OsError(errno));
    if (got == 0) return Unexpected(OsError(ECHILD));
    return exit_of(status);
}

}  // namespace velto
