// A reply to a node answer that cannot be made in the memory there is
// becomes the result given for that case: the session goes on, where an
// escaping std::bad_alloc would end it.

#include "protocol/envelope.hpp"
#include "reply/reply.hpp"
#include "tools/tool_result.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>

using velto::Json;

namespace {

constexpr std::size_t KIB = 1024;
constexpr std::size_t MIB = 1024 * KIB;

std::size_t mapped_now() {
    std::FILE* const statm = std::fopen("/proc/self/statm", "re");
    unsigned long pages = 0;
    if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) std::abort();
    std::fclose(statm);
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// In a child: the reply made under a limit that leaves less room than its
// buffers take. 0 when making it threw std::bad_alloc, 1 when a line was
// made, 2 for another exception, 4 when the limit does not hold.
[[noreturn]] void make_reply_short_of_memory() {
    velto::NodeResponse answer{200, velto::NodeBody(std::string(4 * MIB, 'a'))};
    const Json frame = velto::success_reply(1, velto::complete_result(velto::tool_response_frame(200)));
    velto::Reply reply(frame, std::move(answer));
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    limit.rlim_cur = mapped_now() + 256 * KIB;  // the reply's buffers take a megabyte
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    // Under an emulator (qemu-user) the limit binds the emulator, not our mappings.
    if (::mmap(nullptr, MIB, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) ::_exit(4);
    try {
        velto::reply_line(std::move(reply));
        ::_exit(1);
    } catch (const std::bad_alloc&) {
        ::_exit(0);  // for the message thread's edge to answer
    } catch (...) {
        ::_exit(2);
    }
}

TEST(Reply, ThatDoesNotFitInMemoryThrowsBadAlloc) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow memory, so it cannot run under such a limit";
#endif
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) make_reply_short_of_memory();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "a limit on the address space does not hold here (an emulator)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a line was made; 2: another exception; 3: no limit set";
}

}  // namespace
