#pragma once
// A process of the test's own under a process id it chooses: to stand where
// an ended process's id has gone to another, which otherwise happens only by
// chance. It needs CAP_SYS_ADMIN (clone3 with set_tid, Linux 5.5 or newer);
// elsewhere there is none.

#if defined(__linux__)
#include <linux/sched.h>
#include <sys/syscall.h>
#endif
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

namespace shared {

// A child that sleeps under the id `pid`, killed and reaped when this goes.
class PidTaker {
public:
    // Nothing when the system refuses (no privilege, an old kernel) or the id is taken.
    static std::optional<PidTaker> take(pid_t pid) {
#if defined(__linux__)
        pid_t wanted = pid;
        clone_args args{};
        args.exit_signal = SIGCHLD;
        args.set_tid = reinterpret_cast<std::uintptr_t>(&wanted);
        args.set_tid_size = 1;
        const long got = ::syscall(SYS_clone3, &args, sizeof args);
        if (got == 0) {
            // Holding none of the test's descriptors, it keeps no pipe open.
            ::syscall(SYS_close_range, 3U, ~0U, 0U);
            for (;;) ::pause();  // until killed
        }
        if (got != pid) return std::nullopt;
        return PidTaker(pid);
#else
        (void)pid;
        return std::nullopt;
#endif
    }

    PidTaker(PidTaker&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    PidTaker(const PidTaker&) = delete;
    ~PidTaker() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
    }

    pid_t pid() const noexcept { return pid_; }
    // Whether it has not been ended by anyone but its owner.
    bool alive() const noexcept {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }

private:
    explicit PidTaker(pid_t pid) : pid_(pid) {}
    pid_t pid_;
};

}  // namespace shared
