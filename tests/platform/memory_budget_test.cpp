// The memory budget: without a limit every share is what the largest input
// needs; under one, each step of a message (before its answer, and with it)
// fits in the limit beside what velto-mcp has mapped, what the reply and the
// reservations take, and what is read ahead meanwhile.

#include "platform/memory_budget.hpp"

#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

using velto::MemoryShares;
using velto::share_memory;

namespace {

constexpr std::size_t KIB = 1024;
constexpr std::size_t MIB = 1024 * KIB;
constexpr std::size_t GIB = 1024 * MIB;
// Beside the shares: what is mapped after start (the message thread's stack,
// the reserve), the reply's thread and heap, and the reservations' alignment.
constexpr std::size_t BESIDE_THE_SHARES = 23 * MIB;

std::size_t answer_step(const MemoryShares& s) {
    // The line, its id in the reply and for a cancellation, and curl's arguments stay beside the answer.
    return 4 * s.line_bytes + s.answer_bytes + s.tape_words + s.tape_order + s.reply_pieces;
}
std::size_t message_step(const MemoryShares& s) {
    // The line and its id for a cancellation, the tree as counted, and as much again for what is made of it.
    return 2 * s.line_bytes + 2 * s.message_tree + s.reply_pieces;
}
std::size_t beside_a_message(const MemoryShares& s) { return s.read_ahead + s.look; }

TEST(MemoryBudget, WithoutALimitEachShareIsWhatTheLargestInputNeeds) {
    for (const std::size_t own : {std::size_t{0}, GIB}) {
        const MemoryShares s = share_memory(std::nullopt, own);
        EXPECT_EQ(s.read_ahead, 16 * MIB);
        EXPECT_EQ(s.look, SIZE_MAX);
        EXPECT_EQ(s.line_bytes, SIZE_MAX);
        EXPECT_EQ(s.message_tree, SIZE_MAX);
        EXPECT_EQ(s.answer_bytes, 256 * MIB + 2);           // the byte past the bound, and a NUL
        EXPECT_EQ(s.tape_words, 4 * 256 * MIB + 16 * MIB);  // a word every two bytes, as `[0,0,...]` takes
        EXPECT_EQ(s.tape_order, 512 * MIB);
        EXPECT_EQ(s.reply_pieces, MIB);
    }
}

TEST(MemoryBudget, UnderALimitEachStepOfAMessageFitsInIt) {
    struct Case {
        std::size_t limit;
        std::size_t own;
        std::size_t read_ahead;
    };
    const Case cases[] = {
        {64 * MIB, 4 * MIB, 4 * MIB},
        {128 * MIB, 4 * MIB, 8 * MIB},
        {128 * MIB, velto::OWN_USE_WHERE_UNKNOWN, 8 * MIB},
        {256 * MIB, 6 * MIB, 16 * MIB},
        {512 * MIB, 10 * MIB, 16 * MIB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit / MIB) + " MiB, " + std::to_string(c.own / MIB) + " MiB mapped");
        const MemoryShares s = share_memory(c.limit, c.own);
        EXPECT_EQ(s.read_ahead, c.read_ahead);
        const std::size_t fixed = c.own + BESIDE_THE_SHARES + beside_a_message(s);
        EXPECT_LE(fixed + message_step(s), c.limit);
        EXPECT_LE(fixed + answer_step(s), c.limit);
        // The line being handled can be looked at for a cancellation before its tree is read.
        EXPECT_LE(velto::LOOK_BYTES_PER_LINE_BYTE * s.line_bytes, 2 * s.message_tree);
        // Text and tape alike; the member order half as much.
        EXPECT_EQ(s.answer_bytes, s.tape_words);
        EXPECT_NEAR(static_cast<double>(s.tape_order), static_cast<double>(s.answer_bytes) / 2, 8.0);
        // What the limit leaves goes to the message and its answer, not elsewhere.
        EXPECT_GE(fixed + answer_step(s) + 32, c.limit);
    }
}

TEST(MemoryBudget, WhereLittleIsLeftEachShareStillTakesAFewPages) {
    for (const std::size_t limit : {std::size_t{0}, 20 * MIB, 40 * MIB}) {
        SCOPED_TRACE(limit);
        const MemoryShares s = share_memory(limit, 38 * MIB);
        EXPECT_GE(s.read_ahead, 256 * KIB);
        for (const std::size_t share : {s.line_bytes, s.message_tree, s.answer_bytes, s.tape_words, s.tape_order})
            EXPECT_EQ(share, 256 * KIB);
    }
}

TEST(MemoryBudget, AHugeLimitGivesTheAnswerNoMoreThanNoLimit) {
    const MemoryShares unlimited = share_memory(std::nullopt, 0);
    const MemoryShares huge = share_memory(64 * GIB, 10 * MIB);
    EXPECT_EQ(huge.read_ahead, unlimited.read_ahead);
    EXPECT_EQ(huge.answer_bytes, unlimited.answer_bytes);
    EXPECT_EQ(huge.tape_words, unlimited.tape_words);
    EXPECT_EQ(huge.tape_order, unlimited.tape_order);
}

// In a child under a limit: 0 when the shares fixed at start stay as they
// are once much more is mapped, 1 when they change, 2 where it cannot tell.
[[noreturn]] void fix_then_map_more() {
    const std::optional<std::size_t> mapped = velto::mapped_bytes();
    if (!mapped) ::_exit(2);
    const rlimit limit{*mapped + 256 * MIB, *mapped + 256 * MIB};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    velto::fix_memory_shares();
    const MemoryShares fixed = velto::memory_shares();
    if (fixed.line_bytes == SIZE_MAX) ::_exit(2);  // the limit does not hold here, as under qemu-user
    if (::mmap(nullptr, 64 * MIB, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0) == MAP_FAILED) ::_exit(2);
    const MemoryShares later = velto::memory_shares();
    ::_exit(later.line_bytes == fixed.line_bytes && later.message_tree == fixed.message_tree &&
                    later.answer_bytes == fixed.answer_bytes
                ? 0
                : 1);
}

// What fits is worked out once, at start: what is mapped later (an answer's
// room, read-ahead) never shrinks a share.
TEST(MemoryBudget, TheSharesAreFixedAtStart) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) fix_then_map_more();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "the mapped size cannot be told here, or no limit on the address space holds";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the shares changed as more was mapped";
}

}  // namespace
