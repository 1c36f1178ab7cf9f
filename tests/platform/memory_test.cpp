// Reserved room: whatever part of it stays on small pages, room made usable
// is at least what was asked for, can be written to its last byte, never
// moves, and never goes beyond the reservation.

#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>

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

}  // namespace
