// Reserved room is laid out so that its first bytes stay on small pages and
// all after them can be on huge pages: its start is moved into the mapping,
// and room is made usable in whole huge pages past the small ones. Every
// layout must still keep the whole reservation inside the mapping, writable
// once usable, and never report more usable room than was reserved.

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
        ASSERT_EQ(room.reserved(), 6 * MIB);  // whole huge pages
        room.make_usable(1);
        std::memset(room.data(), 'a', room.usable());
        room.make_usable(room.reserved());
        ASSERT_EQ(room.usable(), room.reserved());
        std::memset(room.data(), 'b', room.reserved());
        EXPECT_EQ(room.data()[room.reserved() - 1], 'b');
    }
}

TEST(ReservedBytes, PastTheSmallPagesRoomIsMadeUsableInWholeHugePages) {
    ReservedBytes room(8 * MIB, 256 * KIB);
    room.make_usable(100 * KIB);
    EXPECT_EQ(room.usable(), 100 * KIB);  // still small pages: only as much as asked, in whole pages
    room.make_usable(256 * KIB + 1);
    EXPECT_EQ(room.usable(), 256 * KIB + 2 * MIB);
    room.make_usable(4 * MIB);
    EXPECT_EQ(room.usable(), 256 * KIB + 4 * MIB);
    room.make_usable(7 * MIB);  // a huge page past the reservation is never usable
    EXPECT_EQ(room.usable(), 8 * MIB);
    EXPECT_THROW(room.make_usable(8 * MIB + 1), std::bad_alloc);
}

}  // namespace
