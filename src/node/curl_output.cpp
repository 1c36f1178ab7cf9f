// curl's output read into reserved room as it arrives, its UTF-8 checked on
// the way.

#include "node/curl_output.hpp"

#include "platform/fd.hpp"

#include <algorithm>
#include <stdexcept>

namespace velto {
namespace {

constexpr std::size_t FIRST_ROOM = 256 * 1024;
constexpr std::size_t LEAST_READ = 64 * 1024;
// Output of up to a megabyte stays on small pages; more goes on to huge
// pages, which cost a third as much per megabyte to fault in here.
constexpr std::size_t SMALL_PAGED_BYTES = std::size_t{1} << 20;

// Room for the largest body a tape can address, or, under a limit on the
// address space, for as much as leaves room for its tape and member order
// (thirteen times the text at most) within the limit.
std::size_t output_room_bytes() noexcept {
    const std::optional<std::size_t> limit = address_space_limit();
    if (!limit) return JsonTape::MAX_TEXT_BYTES;
    return std::min<std::size_t>(JsonTape::MAX_TEXT_BYTES, *limit / 16);
}

}  // namespace

CurlOutput::CurlOutput(int fd) : room_(output_room_bytes(), SMALL_PAGED_BYTES), fd_(fd) {
    room_.make_usable(FIRST_ROOM);
    room_.data()[0] = '\0';
}

bool CurlOutput::more() {
    while (!ended_) {
        // Fourfold growth: few calls to the kernel, and room not yet written costs no memory.
        if (room_.usable() - size_ < LEAST_READ + 1)
            room_.make_usable(std::min(std::max(4 * room_.usable(), size_ + LEAST_READ + 1), room_.reserved()));
        if (room_.usable() - size_ < 2) throw std::length_error("curl's output is larger than the room for it");
        char* const end = room_.data() + size_;
        const long n = read_some(fd_, end, room_.usable() - size_ - 1);  // one byte stays for the NUL
        if (n < 0) throw std::runtime_error("could not read curl's output");
        if (n == 0) {
            ended_ = true;
            break;
        }
        size_ += static_cast<std::size_t>(n);
        room_.data()[size_] = '\0';
        utf8_.check_more(arrived());
        return true;
    }
    return false;
}

}  // namespace velto
