// The memory budget: without a limit every share is what the largest input
// needs; under one the shares, with what is mapped and what the reply and the
// reservations take beside them, stay within it, and read-ahead keeps a
// share of its own however large the answer's could be.

#include "platform/memory_budget.hpp"

#include <gtest/gtest.h>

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
// Beside the shares: the reply's thread and heap, and the reservations' alignment.
constexpr std::size_t BESIDE_THE_SHARES = 19 * MIB;

std::size_t total(const MemoryShares& s) {
    return s.read_ahead + s.answer_bytes + s.tape_words + s.tape_order + s.reply_pieces;
}

TEST(MemoryBudget, WithoutALimitEachShareIsWhatTheLargestInputNeeds) {
    for (const std::optional<std::size_t> mapped : {std::optional<std::size_t>{}, std::optional<std::size_t>{GIB}}) {
        const MemoryShares s = share_memory(std::nullopt, mapped);
        EXPECT_EQ(s.read_ahead, 16 * MIB);
        EXPECT_EQ(s.answer_bytes, 256 * MIB + 2);        // the byte past the bound, and a NUL
        EXPECT_EQ(s.tape_words, 4 * 256 * MIB + 16 * MIB);  // a word every two bytes, as `[0,0,...]` takes
        EXPECT_EQ(s.tape_order, 512 * MIB);
        EXPECT_EQ(s.reply_pieces, MIB);
        EXPECT_EQ(s.message_tree, SIZE_MAX);
    }
}

TEST(MemoryBudget, UnderALimitTheSharesAndWhatIsMappedFitInIt) {
    struct Case {
        std::string name;
        std::size_t limit;
        std::optional<std::size_t> mapped;
        std::size_t read_ahead;
    };
    const Case cases[] = {
        {"128 MiB, 4 MiB mapped", 128 * MIB, 4 * MIB, 8 * MIB},
        {"128 MiB, mapped unknown", 128 * MIB, std::nullopt, 8 * MIB},
        {"256 MiB, 70 MiB mapped (a second heap arena)", 256 * MIB, 70 * MIB, 16 * MIB},
        {"64 MiB, 4 MiB mapped", 64 * MIB, 4 * MIB, 4 * MIB},
        {"512 MiB, 10 MiB mapped", 512 * MIB, 10 * MIB, 16 * MIB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MemoryShares s = share_memory(c.limit, c.mapped);
        EXPECT_EQ(s.read_ahead, c.read_ahead);
        EXPECT_LE(total(s) + c.mapped.value_or(velto::OWN_USE_WHERE_UNKNOWN) + BESIDE_THE_SHARES, c.limit);
        // A message is read before its answer's room is reserved: it may take
        // half of what the answer could, and leaves the rest for the reply.
        EXPECT_LE(s.read_ahead + s.message_tree + s.reply_pieces + c.mapped.value_or(velto::OWN_USE_WHERE_UNKNOWN) +
                      BESIDE_THE_SHARES,
                  c.limit);
        EXPECT_GE(s.message_tree, s.answer_bytes);
        // Text and tape alike; the member order half as much.
        EXPECT_EQ(s.answer_bytes, s.tape_words);
        EXPECT_NEAR(static_cast<double>(s.tape_order), static_cast<double>(s.answer_bytes) / 2, 8.0);
    }
}

TEST(MemoryBudget, WhereLittleIsLeftEachShareStillTakesAFewPages) {
    for (const std::size_t limit : {std::size_t{0}, 20 * MIB, 40 * MIB}) {
        SCOPED_TRACE(limit);
        const MemoryShares s = share_memory(limit, 38 * MIB);
        EXPECT_GE(s.read_ahead, 256 * KIB);
        for (const std::size_t share : {s.answer_bytes, s.tape_words, s.tape_order}) EXPECT_EQ(share, 256 * KIB);
    }
}

TEST(MemoryBudget, AHugeLimitGivesNoMoreThanNoLimit) {
    const MemoryShares unlimited = share_memory(std::nullopt, std::nullopt);
    const MemoryShares huge = share_memory(64 * GIB, 10 * MIB);
    EXPECT_EQ(total(huge), total(unlimited));
}

}  // namespace
