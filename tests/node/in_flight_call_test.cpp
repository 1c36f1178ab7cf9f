// The in-flight record of a call's curl and body file: nothing starts once
// the call is cancelled, an ending on another thread kills the curl being
// waited for, and a curl that has been reaped is forgotten, so that no later
// ending kills the process its id has gone to.

#include "node/in_flight_call.hpp"

#include "shared/pid_taker.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <signal.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

// /dev/null as curl's stdin and stdout.
struct NullStreams {
    NullStreams() : fd(::open("/dev/null", O_RDWR | O_CLOEXEC)) {}
    ~NullStreams() { ::close(fd); }
    int fd;
};

std::optional<velto::ProcessId> start_exiting(velto::InFlightCall& call, int status, const NullStreams& null) {
    return call.start_curl("sh", {"-c", "exit " + std::to_string(status)}, null.fd, null.fd);
}

TEST(InFlightCall, StartsNothingOnceCancelledUntilTheNextCall) {
    const NullStreams null;
    velto::InFlightCall call;
    call.begin();
    call.cancel();
    EXPECT_EQ(start_exiting(call, 0, null), std::nullopt);
    EXPECT_EQ(call.wait_for_curl(), std::nullopt);

    call.begin();  // the next call
    ASSERT_TRUE(start_exiting(call, 3, null).has_value());
    const std::optional<velto::ChildExit> exit = call.wait_for_curl();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(*exit, (velto::ChildExit{velto::ChildExit::Way::exited, 3}));
}

#if defined(__linux__)
// Until the thread `tid` of this process sleeps in a call that blocks, or a
// second has passed (on a busy machine the ending then comes first, which is
// allowed too).
void until_blocked(pid_t tid) {
    const std::string stat = "/proc/self/task/" + std::to_string(tid) + "/stat";
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(stat);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S') return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
pid_t thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }
#else
void until_blocked(int) { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }
int thread_id() { return 0; }
#endif

// The message thread waits for curl without holding the record, so that the
// main thread can kill it meanwhile: the wait then ends with the kill, for
// every curl of the record, also after an earlier one was killed.
TEST(InFlightCall, AnEndingOnAnotherThreadKillsTheCurlBeingWaitedFor) {
    const NullStreams null;
    struct Ending {
        const char* name;
        void (*end)(velto::InFlightCall&);
    };
    const Ending endings[] = {
        {"kill_curl", [](velto::InFlightCall& call) { call.kill_curl(); }},
        {"cancel", [](velto::InFlightCall& call) { call.cancel(); }},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        velto::InFlightCall call;
        call.begin();
        ASSERT_TRUE(call.start_curl("sleep", {"1000"}, null.fd, null.fd).has_value());
        call.kill_curl();
        ASSERT_TRUE(call.wait_for_curl().has_value());

        call.begin();  // the next call
        ASSERT_TRUE(call.start_curl("sleep", {"1000"}, null.fd, null.fd).has_value());
        std::atomic<int> waiter{-1};
        std::optional<velto::ChildExit> exit;
        std::thread message_thread([&] {
            waiter.store(thread_id());
            exit = call.wait_for_curl();
        });
        while (waiter.load() < 0) std::this_thread::yield();
        until_blocked(waiter.load());
        ending.end(call);
        message_thread.join();
        ASSERT_TRUE(exit.has_value());
        EXPECT_EQ(*exit, (velto::ChildExit{velto::ChildExit::Way::signalled, SIGKILL}));
    }
}

// The body file is created through the record alone: refused once the call
// is cancelled, refused as taken where its path exists, and removed by the
// record once.
TEST(InFlightCall, CreatesTheBodyFileOnlyWhileTheCallRuns) {
    char dir_template[] = "/tmp/velto-in-flight-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    const std::string path = dir + "/body.json";
    velto::InFlightCall call;
    call.begin();
    call.cancel();
    velto::Expected<velto::Handle, velto::BodyFileFailure> refused = call.create_body_file(path);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), velto::BodyFileFailure::cancelled);
    EXPECT_FALSE(std::filesystem::exists(path));

    call.begin();  // the next call
    EXPECT_TRUE(call.create_body_file(path).has_value());
    EXPECT_TRUE(std::filesystem::exists(path));
    velto::Expected<velto::Handle, velto::BodyFileFailure> taken = call.create_body_file(path);
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error(), velto::BodyFileFailure::name_taken);
    call.remove_body_file();
    EXPECT_FALSE(std::filesystem::exists(path));

    const std::string missing = dir + "/missing/body.json";
    velto::Expected<velto::Handle, velto::BodyFileFailure> failed = call.create_body_file(missing);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), velto::BodyFileFailure::refused);
    std::filesystem::remove(dir);
}

// A record left locked for good, held where the leak checker sees it.
velto::InFlightCall* left_locked = nullptr;

// Once reaped, curl's id is free for any process; a process that takes it
// must survive every later ending of the record.
TEST(InFlightCall, ForgetsAReapedCurl) {
    const NullStreams null;
    struct Ending {
        const char* name;
        void (*end)(velto::InFlightCall&);
        bool keeps_lock;
    };
    const Ending endings[] = {
        {"kill_curl", [](velto::InFlightCall& call) { call.kill_curl(); }, false},
        {"cancel", [](velto::InFlightCall& call) { call.cancel(); }, false},
        {"end", [](velto::InFlightCall& call) { call.end(); }, true},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        // end() keeps the lock for good, as the program then ends: that record is left, not destroyed.
        auto& call = *new velto::InFlightCall;
        const std::unique_ptr<velto::InFlightCall> owner(ending.keeps_lock ? nullptr : &call);
        if (ending.keeps_lock) left_locked = &call;
        call.begin();
        const std::optional<velto::ProcessId> curl = start_exiting(call, 0, null);
        ASSERT_TRUE(curl.has_value());
        ASSERT_TRUE(call.wait_for_curl().has_value());
        std::optional<shared::PidTaker> successor = shared::PidTaker::take(*curl);
        if (!successor) GTEST_SKIP() << "cannot start a process under a chosen id here (needs CAP_SYS_ADMIN)";
        ending.end(call);
        EXPECT_TRUE(successor->alive());
    }
}

}  // namespace
