// Child processes: what they are started with, how their ending is told,
// and that no kill or reap ever reaches a process that took an ended
// child's id.

#include "platform/handle.hpp"
#include "platform/process.hpp"

#include "shared/pid_taker.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <thread>

namespace {

using velto::ChildExit;
using velto::ChildProcess;

velto::Expected<ChildProcess, velto::OsError> start_shell(const std::string& script) {
    return ChildProcess::start("sh", {"-c", script}, STDIN_FILENO, STDOUT_FILENO);
}

// Whether `pid` is still a child of this process, reaped or not.
bool is_our_child(velto::ProcessId pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 || errno != ECHILD;
}

TEST(ChildProcess, TellsAnExitWithItsCodeFromAnEndingBySignal) {
    struct Case {
        const char* script;
        ChildExit exit;
        bool clean;
    };
    const Case cases[] = {
        {"exit 0", {ChildExit::Way::exited, 0}, true},
        {"exit 7", {ChildExit::Way::exited, 7}, false},
        {"exit 137", {ChildExit::Way::exited, 137}, false},
        {"kill -KILL $$", {ChildExit::Way::signalled, SIGKILL}, false},
        {"kill -TERM $$", {ChildExit::Way::signalled, SIGTERM}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        velto::Expected<ChildProcess, velto::OsError> child = start_shell(c.script);
        ASSERT_TRUE(child.has_value());
        const velto::Expected<ChildExit, velto::OsError> exit = child->reap();
        ASSERT_TRUE(exit.has_value());
        EXPECT_EQ(exit->way, c.exit.way);
        EXPECT_EQ(exit->number, c.exit.number);
        EXPECT_EQ(exit->exited_cleanly(), c.clean);
    }
}

// Refused at the start; under an emulator (qemu-user), which cannot report a
// failed exec to the parent, the child exits as a shell does then, with 127.
TEST(ChildProcess, CannotStartAProgramThatIsNowhereOnPath) {
    velto::Expected<ChildProcess, velto::OsError> child =
        ChildProcess::start("velto-no-such-program", {}, STDIN_FILENO, STDOUT_FILENO);
    if (!child.has_value()) return;
    const velto::Expected<ChildExit, velto::OsError> exit = child->reap();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(*exit, (ChildExit{ChildExit::Way::exited, 127}));
}

// The wait that another thread's kill interrupts, as a cancellation does:
// the child is still there to reap when the wait returns.
TEST(ChildProcess, AWatchWaitsForTheEndWithoutReaping) {
    velto::Expected<ChildProcess, velto::OsError> child = start_shell("exec sleep 1000");
    ASSERT_TRUE(child.has_value());
    const velto::ChildWatch watch = child->watch();
    std::thread killer([&child] { child->kill(); });
    watch.wait_until_ended();
    killer.join();
    EXPECT_TRUE(is_our_child(child->id()));
    const velto::Expected<ChildExit, velto::OsError> exit = child->reap();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->way, ChildExit::Way::signalled);
    EXPECT_EQ(exit->number, SIGKILL);
}

TEST(ChildProcess, LeftUnreapedIsKilledAndReapedWhenItGoes) {
    velto::ProcessId pid = -1;
    {
        velto::Expected<ChildProcess, velto::OsError> child = start_shell("exec sleep 1000");
        ASSERT_TRUE(child.has_value());
        pid = child->id();
        // Moved, it is still the one child, reaped once.
        const ChildProcess owner(std::move(*child));
    }
    EXPECT_FALSE(is_our_child(pid));
}

// Once reaped, the child's id is free for any process; the object that owned
// it must then neither kill nor reap by that id again.
TEST(ChildProcess, ForgetsItsIdOnceReaped) {
    velto::Expected<ChildProcess, velto::OsError> child = start_shell("exit 0");
    ASSERT_TRUE(child.has_value());
    const velto::ProcessId pid = child->id();
    ASSERT_TRUE(child->reap().has_value());
    std::optional<shared::PidTaker> successor = shared::PidTaker::take(pid);
    if (!successor) GTEST_SKIP() << "cannot start a process under a chosen id here (needs CAP_SYS_ADMIN)";
    child->kill();
    EXPECT_FALSE(child->reap().has_value());
    child->watch().wait_until_ended();  // at once: no child of its own to wait for
    { const ChildProcess gone(std::move(*child)); }
    EXPECT_TRUE(successor->alive());
}

// What the child lists of its own descriptors (the shell's listing opens one more).
std::string descriptors_of_a_child() {
    std::optional<velto::Pipe> out = velto::make_pipe();
    if (!out) return "no pipe";
    velto::Expected<velto::ChildProcess, velto::OsError> child =
        velto::ChildProcess::start("sh", {"-c", "cd /dev/fd && echo *"}, STDIN_FILENO, out->write_end.get());
    out->write_end.close();
    if (!child) return "not started";
    std::string listing;
    char buf[256];
    for (long n; (n = velto::read_some(out->read_end.get(), buf, sizeof buf)) > 0;)
        listing.append(buf, static_cast<std::size_t>(n));
    (void)child->reap();
    return listing;
}

TEST(SpawnChild, GetsOnlyTheStandardStreamsWhileAnotherThreadMakesPipes) {
    const std::string alone = descriptors_of_a_child();
    ASSERT_NE(alone, "not started");
    std::atomic<bool> done{false};
    std::thread maker([&done] {
        while (!done.load()) velto::make_pipe();
    });
    for (int i = 0; i < 200; ++i) EXPECT_EQ(descriptors_of_a_child(), alone) << "child " << i;
    done.store(true);
    maker.join();
}

}  // namespace
