// curl's output read into reserved room as it arrives, its UTF-8 checked on
// the way.

#include "node/curl_output.hpp"

#include "platform/fd.hpp"
#include "platform/memory.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>

namespace velto {
namespace {

constexpr std::size_t FIRST_ROOM = 256 * 1024;
constexpr std::size_t LEAST_READ = 64 * 1024;
// Output of up to a megabyte stays on small pages; more goes on to huge
// pages, which cost a third as much per megabyte to fault in here.
constexpr std::size_t SMALL_PAGED_BYTES = std::size_t{1} << 20;

// Under a limit on the address space, what the reply to the answer needs
// after its room is reserved: its pieces, the thread that makes them, the heap.
constexpr std::size_t REPLY_HEADROOM = std::size_t{8} << 20;
constexpr std::size_t LEAST_ROOM = FIRST_ROOM;

}  // namespace

AnswerRoom answer_room() noexcept {
    // The tape's words stand for two bytes of text at least (a value and its
    // comma); a read of up to a megabyte may be waiting to be read onto it.
    const AnswerRoom most{MAX_NODE_ANSWER_BYTES + 2,  // the byte past the bound, and the NUL
                          {4 * MAX_NODE_ANSWER_BYTES + (std::size_t{16} << 20), 2 * MAX_NODE_ANSWER_BYTES}};
    const std::optional<std::size_t> limit = address_space_limit();
    if (!limit) return most;
    const std::size_t mapped = mapped_bytes().value_or(*limit / 2);
    const std::size_t used = mapped + REPLY_HEADROOM;
    const std::size_t spare = *limit > used ? *limit - used : 0;
    // Text and tape alike: the tape of a body in a usual layout is smaller
    // than its text; the member order, of the objects not already in order, smaller still.
    const auto share = [spare](std::size_t fifths, std::size_t at_most) {
        return std::clamp(spare / 5 * fifths, LEAST_ROOM, at_most);
    };
    return {share(2, most.output_bytes), {share(2, most.tape.words_bytes), share(1, most.tape.order_bytes)}};
}

CurlOutput::CurlOutput(int fd, std::size_t bytes, std::size_t most_read)
    : room_(bytes, SMALL_PAGED_BYTES), fd_(fd), most_read_(std::max<std::size_t>(most_read, 1)) {
    room_.make_usable(std::min(FIRST_ROOM, room_.reserved()));
    room_.data()[0] = '\0';
}

bool CurlOutput::more() {
    while (!ended_) {
        // Fourfold growth: few calls to the kernel, and room not yet written costs no memory.
        if (room_.usable() - size_ < LEAST_READ + 1)
            room_.make_usable(std::min(std::max(4 * room_.usable(), size_ + LEAST_READ + 1), room_.reserved()));
        if (room_.usable() - size_ < 2) throw std::bad_alloc();  // the room is full before the bound
        char* const end = room_.data() + size_;
        const long n = read_some(fd_, end, std::min(room_.usable() - size_ - 1, most_read_));  // one byte stays for the NUL
        if (n < 0) throw std::runtime_error("could not read curl's output");
        if (n == 0) {
            ended_ = true;
            break;
        }
        size_ += static_cast<std::size_t>(n);
        if (size_ > MAX_NODE_ANSWER_BYTES) throw NodeAnswerTooLarge();
        room_.data()[size_] = '\0';
        utf8_.check_more(arrived());
        return true;
    }
    return false;
}

}  // namespace velto
