#pragma once
// curl's output (the node's body, a line feed and the status code) read as
// it arrives into room that never moves, so the body can be read onto its
// tape at the same time: once curl ends, little of the reading is left.

#include "json/json_tape.hpp"
#include "json/utf8.hpp"
#include "platform/memory.hpp"

#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace velto {

// The most of curl's output that is read: a node answer, even a broken or
// hostile one, cannot take more of the machine's memory than this and its tape.
inline constexpr std::size_t MAX_NODE_ANSWER_BYTES = std::size_t{256} << 20;

// More of curl's output than MAX_NODE_ANSWER_BYTES has arrived.
class NodeAnswerTooLarge : public std::length_error {
public:
    NodeAnswerTooLarge() : std::length_error("the node's answer is beyond the bound") {}
};

// Room reserved for one answer: its text, then its tape.
struct AnswerRoom {
    std::size_t output_bytes;
    TapeRoom tape;
};

// Room for an answer at the bound whose tape takes up to four times its
// text, a value every two bytes, as `[0,0,...]` does; or, under a limit on
// the address space, room shared out of what the limit leaves over.
AnswerRoom answer_room() noexcept;

class CurlOutput final : public ArrivingText {
public:
    // Reads `fd`, which it does not close, into `bytes` of room, at most
    // `most_read` bytes at a time. Throws std::bad_alloc when no room can be reserved.
    CurlOutput(int fd, std::size_t bytes, std::size_t most_read);

    std::string_view arrived() const noexcept override { return {room_.data(), size_}; }
    std::size_t most_bytes() const noexcept override { return room_.reserved() - 1; }  // and its NUL
    // One read of curl's output, whose UTF-8 is checked as it arrives; false
    // at its end. Throws std::runtime_error when reading fails,
    // NodeAnswerTooLarge past the bound and std::bad_alloc beyond the room.
    bool more() override;
    // Whether all that has arrived is UTF-8.
    bool valid_utf8() noexcept { return utf8_.valid(arrived()); }
    // The room, for the body to keep where it is.
    ReservedBytes take_room() && noexcept { return std::move(room_); }

private:
    ReservedBytes room_;
    std::size_t size_ = 0;
    const int fd_;
    const std::size_t most_read_;
    bool ended_ = false;
    Utf8Stream utf8_;
};

}  // namespace velto
