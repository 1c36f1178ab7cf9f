// The termination signals, in a child of the test: one that comes while the
// main thread holds them waits there, readable on the descriptor, and ends the
// program by that same signal once the hold is over; one that was ignored at
// start stays ignored.

#include "platform/signals.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

namespace {

// What the child reports on its pipe, one byte each, before its hold ends.
constexpr char WATCHING = 'w';     // a descriptor to watch
constexpr char HELD = 'h';         // the signal came and it is still running
constexpr char READABLE = 'r';     // the descriptor shows the held signal

struct Row {
    int signal;
    bool ignored_at_start;
    bool held;
};

std::string name_of(const Row& row) {
    return std::string(strsignal(row.signal)) + (row.ignored_at_start ? ", ignored at start" : "") +
           (row.held ? ", held" : ", not held");
}

// The child: watches, raises the signal (within a hold, if the row says so),
// and exits with status 0 if it is still there after the hold.
[[noreturn]] void child(const Row& row, int report) {
    const auto say = [report](char what) { [[maybe_unused]] const ssize_t n = ::write(report, &what, 1); };
    // Whatever the test program was started with: the row's disposition, nothing blocked.
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) ::signal(signal_number, SIG_DFL);
    if (row.ignored_at_start) ::signal(row.signal, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const velto::TerminationSignals signals = velto::TerminationSignals::watch([] {});
    if (signals.handle() >= 0) say(WATCHING);
    if (row.held) {
        const velto::TerminationSignals::Blocked blocked = signals.block();
        ::raise(row.signal);
        say(HELD);
        pollfd ready{.fd = signals.handle(), .events = POLLIN, .revents = 0};
        if (signals.handle() >= 0 && ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) say(READABLE);
    } else {
        ::raise(row.signal);
    }
    ::_exit(0);
}

struct Outcome {
    std::string reports;
    int wait_status = 0;
};

Outcome run_child(const Row& row) {
    int report[2];
    if (::pipe(report) != 0) return {"no pipe", -1};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        child(row, report[1]);
    }
    ::close(report[1]);
    Outcome outcome;
    char byte;
    while (::read(report[0], &byte, 1) == 1) outcome.reports += byte;
    ::close(report[0]);
    if (pid < 0 || ::waitpid(pid, &outcome.wait_status, 0) != pid) outcome.wait_status = -1;
    return outcome;
}

TEST(TerminationSignals, AHeldSignalEndsTheProgramByItselfOnceTheHoldIsOver) {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        const Row row{signal_number, false, true};
        SCOPED_TRACE(name_of(row));
        const Outcome outcome = run_child(row);
        EXPECT_EQ(outcome.reports, (std::string{WATCHING, HELD, READABLE}));
        EXPECT_TRUE(WIFSIGNALED(outcome.wait_status) && WTERMSIG(outcome.wait_status) == signal_number)
            << "wait status " << outcome.wait_status;
    }
}

TEST(TerminationSignals, OutsideAHoldASignalEndsTheProgramAtOnce) {
    const Row row{SIGTERM, false, false};
    const Outcome outcome = run_child(row);
    EXPECT_EQ(outcome.reports, (std::string{WATCHING}));
    EXPECT_TRUE(WIFSIGNALED(outcome.wait_status) && WTERMSIG(outcome.wait_status) == SIGTERM)
        << "wait status " << outcome.wait_status;
}

// As under nohup: the signal is not watched, held or acted on.
TEST(TerminationSignals, ASignalIgnoredAtStartStaysIgnored) {
    for (const bool held : {true, false}) {
        const Row row{SIGHUP, true, held};
        SCOPED_TRACE(name_of(row));
        const Outcome outcome = run_child(row);
        EXPECT_EQ(outcome.reports.find(READABLE), std::string::npos) << outcome.reports;
        EXPECT_TRUE(WIFEXITED(outcome.wait_status) && WEXITSTATUS(outcome.wait_status) == 0)
            << "wait status " << outcome.wait_status;
    }
}

}  // namespace
