// The platform services the build was asked for (VELTO_PLATFORM) are the
// ones the program runs on, as far as they differ where a client sees them.

#include "harness.hpp"
#include "session.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string_view>

namespace {

// `auto` takes Linux's own services on Linux, and the portable ones elsewhere.
bool linux_services_asked() {
    constexpr std::string_view asked = VELTO_PLATFORM_ASKED;
#if defined(__linux__)
    return asked == "linux" || asked == "auto";
#else
    return asked == "linux";
#endif
}

// Whether this process may make a pipe of a megabyte just now: past the
// user's share of pipe memory, Linux refuses.
bool megabyte_pipes_allowed() {
#if defined(F_SETPIPE_SZ)
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const bool allowed = ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20) >= (1 << 20);
    ::close(fds[0]);
    ::close(fds[1]);
    return allowed;
#else
    return false;
#endif
}

// Linux's services enlarge the pipe the replies go to, for replies of
// megabytes; the portable ones leave it as the system made it.
TEST(Platform, TheServicesAskedForAreTheOnesThatRun) {
    if (!megabyte_pipes_allowed()) GTEST_SKIP() << "no pipe of a megabyte may be made now";
    e2e::Process velto({e2e::binary(), "http://127.0.0.1:9"}, {});
    const int before = velto.stdout_capacity();
    velto.write(R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n");
    velto.read_line();
    if (linux_services_asked()) {
        EXPECT_GE(velto.stdout_capacity(), 1 << 20);
    } else {
        EXPECT_EQ(velto.stdout_capacity(), before);
    }
}

}  // namespace
