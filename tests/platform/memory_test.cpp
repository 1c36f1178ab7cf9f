// Reserved room: whatever part of it stays on small pages, room made usable
// is at least what was asked for, can be written to its last byte, never
// moves, and never goes beyond the reservation.

#include "platform/memory.hpp"

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <vector>

using velto::ReservedBytes;

namespace {

constexpr std::size_t KIB = 1024;
constexpr std::size_t MIB = 1024 * KIB;

TEST(ReservedBytes, AllOfItIsWritableOnceUsableWhateverStaysOnSmallPages) {
    for (const std::size_t small : {std::size_t{1}, 1000 * KIB, 256 * KIB, MIB, 2 * MIB, 3 * MIB}) {
        SCOPED_TRACE(small);
        ReservedBytes room(5 * MIB, small);
        ASSERT_GE(room.reserved(), 5 * MIB);
        room.make_usable(1);
        std::memset(room.data(), 'a', room.usable());
        room.make_usable(room.reserved());
        ASSERT_EQ(room.usable(), room.reserved());
        std::memset(room.data(), 'b', room.reserved());
        EXPECT_EQ(room.data()[room.reserved() - 1], 'b');
    }
}

TEST(ReservedBytes, GrowsInPlaceToAtLeastWhatIsAskedAndNoFurtherThanReserved) {
    ReservedBytes room(8 * MIB, 256 * KIB);
    char* const start = room.data();
    for (const std::size_t asked : {100 * KIB, 256 * KIB + 1, 4 * MIB, 7 * MIB, 8 * MIB}) {
        SCOPED_TRACE(asked);
        room.make_usable(asked);
        EXPECT_GE(room.usable(), asked);
        EXPECT_LE(room.usable(), room.reserved());
        EXPECT_EQ(room.data(), start);
        std::memset(room.data(), 'c', room.usable());
    }
    EXPECT_THROW(room.make_usable(room.reserved() + 1), std::bad_alloc);
}

// Far more than the limit below leaves: where as many are taken, the limit
// does not bind (as under qemu-user, which maps for the program itself).
constexpr std::size_t BEYOND_THE_LIMIT = 256;

// Megabyte blocks taken until one is refused: how many there were.
std::size_t megabytes_until_refused() {
    std::vector<std::unique_ptr<char[]>> blocks;
    try {
        while (blocks.size() < BEYOND_THE_LIMIT) blocks.emplace_back(new char[MIB]);
    } catch (const std::bad_alloc&) {
    }
    if (blocks.size() == BEYOND_THE_LIMIT) ::_exit(2);
    return blocks.size();
}

// In a child under a limit on its address space: megabytes taken until one
// is refused, without the reserve and then with it held; -1 where the child
// cannot tell.
void count_with_and_without_the_reserve(int out) {
    const std::optional<std::size_t> mapped = velto::mapped_bytes();  // none on the portable path
    if (!mapped) ::_exit(2);
    const rlimit limit{*mapped + 32 * MIB, *mapped + 32 * MIB};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
#if defined(__GLIBC__)
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);  // megabyte blocks each mapped, and given back, every time
#else
    ::_exit(2);
#endif
    const std::size_t without = megabytes_until_refused();
    velto::hold_memory_reserve();
    const std::size_t with = megabytes_until_refused();
    const std::size_t counts[] = {without, with};
    [[maybe_unused]] const ssize_t written = ::write(out, counts, sizeof counts);
    ::_exit(0);
}

// The reserve is given up when an allocation first fails, so that the
// allocation then succeeds; once it is gone, allocations fail as they
// would have, rather than trying for ever.
TEST(MemoryReserve, IsGivenUpAtTheFirstFailureAndThenAllocationsFail) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator does not run under a limit on the address space";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer's allocator does not run under a limit on the address space";
#endif
#endif
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) count_with_and_without_the_reserve(pipe_ends[1]);
    ::close(pipe_ends[1]);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            FAIL() << "the child still allocates: the handler tries for ever";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::size_t counts[2] = {0, 0};
    const ssize_t got = ::read(pipe_ends[0], counts, sizeof counts);  // written in one piece, before the child ended
    ::close(pipe_ends[0]);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "no /proc, or no limit on the address space that binds";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof counts));
    EXPECT_GT(counts[0], 8u);
    // Held, the reserve takes one block's room; given up, it gives it back.
    EXPECT_EQ(counts[1], counts[0]);
}

// The pages of this process in memory, from /proc; nothing without it.
std::optional<std::size_t> resident_bytes() {
    std::FILE* const statm = std::fopen("/proc/self/statm", "re");
    if (statm == nullptr) return std::nullopt;
    unsigned long size = 0;
    unsigned long resident = 0;
    const bool read = std::fscanf(statm, "%lu %lu", &size, &resident) == 2;
    std::fclose(statm);
    if (!read) return std::nullopt;
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Large unwritten room is address space alone until it is written, and is
// given back whole when it goes.
TEST(UnwrittenBytes, LargeRoomCostsNoMemoryUntilWrittenAndIsGivenBack) {
    const std::optional<std::size_t> before = velto::mapped_bytes();
    const std::optional<std::size_t> resident_before = resident_bytes();
    if (!before || !resident_before) GTEST_SKIP() << "the portable path cannot tell what is mapped";
    {
        const velto::UnwrittenBytes room(64 * MIB);
        EXPECT_GE(*velto::mapped_bytes(), *before + 64 * MIB);
        EXPECT_LT(*resident_bytes(), *resident_before + 16 * MIB);
    }
    EXPECT_LT(*velto::mapped_bytes(), *before + 8 * MIB);
}

}  // namespace
