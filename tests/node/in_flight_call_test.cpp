// The in-flight record of a call's curl: nothing starts once the call is
// cancelled, and a curl that has been reaped is forgotten, so that no later
// ending kills the process its id has gone to.

#include "node/in_flight_call.hpp"

#include "shared/pid_taker.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <optional>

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
