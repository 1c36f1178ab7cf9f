// curl's output read into reserved room as it arrives, its UTF-8 checked on
// the way.

#include "node/curl_output.hpp"

#include "platform/handle.hpp"
#include "platform/memory.hpp"

#include <algorithm>

namespace velto {
namespace {

constexpr std::size_t FIRST_ROOM = 256 * 1024;
constexpr std::size_t LEAST_READ = 64 * 1024;
// Output of up to a megabyte stays on small pages; more goes on to huge
// pages, which cost a third as much per megabyte to fault in here.
constexpr std::size_t SMALL_PAGED_BYTES = std::size_t{1} << 20;

}  // namespace

CurlOutput::CurlOutput(NativeHandle fd, std::size_t bytes, std::size_t most_read)
    : room_(bytes, SMALL_PAGED_BYTES), fd_(fd), most_read_(std::max<std::size_t>(most_read, 1)) {
    room_.make_usable(std::min(FIRST_ROOM, room_.reserved()));
    room_.data()[0] = '\0';
}

bool CurlOutput::more() {
    if (ended_) return false;
    // Fourfold growth: few calls to the kernel, and room not yet written costs no memory.
    if (room_.usable() - size_ < LEAST_READ + 1)
        room_.make_usable(std::min(std::max(4 * room_.usable(), size_ + LEAST_READ + 1), room_.reserved()));
    if (room_.usable() - size_ < 2) return stop(NODE_ANSWER_BEYOND_MEMORY);  // the room is full before the bound
    char* const end = room_.data() + size_;
    const long n = read_some(fd_, end, std::min(room_.usable() - size_ - 1, most_read_));  // one byte stays for the NUL
    if (n < 0) return stop(CURL_OUTPUT_UNREADABLE);
    if (n == 0) return stop({});
    size_ += static_cast<std::size_t>(n);
    if (size_ > MAX_NODE_ANSWER_BYTES) return stop(NODE_ANSWER_TOO_LARGE);
    room_.data()[size_] = '\0';
    utf8_.check_more(arrived());
    return true;
}

Result<std::string_view> CurlOutput::read_to_end() {
    while (more()) {}
    if (!failure_.empty()) return fail(std::string(failure_));
    return arrived();
}

bool CurlOutput::stop(std::string_view failure) noexcept {
    ended_ = true;
    failure_ = failure;
    return false;
}

}  // namespace velto
