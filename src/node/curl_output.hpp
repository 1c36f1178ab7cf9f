#pragma once
// curl's output (the node's body, a line feed and the status code) read as
// it arrives into room that never moves, so the body can be read onto its
// tape at the same time: once curl ends, little of the reading is left.

#include "json/json_tape.hpp"
#include "platform/memory.hpp"
#include "json/utf8.hpp"

#include <cstddef>
#include <string_view>

namespace velto {

class CurlOutput final : public ArrivingText {
public:
    // Reads `fd`, which it does not close. Throws std::bad_alloc when no room can be reserved.
    explicit CurlOutput(int fd);

    std::string_view arrived() const noexcept override { return {room_.data(), size_}; }
    std::size_t most_bytes() const noexcept override { return room_.reserved() - 1; }  // and its NUL
    // One read of curl's output, whose UTF-8 is checked as it arrives; false
    // at its end. Throws std::runtime_error when reading fails, and
    // std::bad_alloc beyond the room.
    bool more() override;
    // Whether all that has arrived is UTF-8.
    bool valid_utf8() noexcept { return utf8_.valid(arrived()); }
    // The room, for the body to keep where it is.
    ReservedBytes take_room() && noexcept { return std::move(room_); }

private:
    ReservedBytes room_;
    std::size_t size_ = 0;
    const int fd_;
    bool ended_ = false;
    Utf8Stream utf8_;
};

}  // namespace velto
