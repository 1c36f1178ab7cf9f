#pragma once
// curl's output (the node's body, a line feed and the status code) read as
// it arrives into room that never moves, so the body can be read onto its
// tape at the same time: once curl ends, little of the reading is left.

#include "mcp/json_tape.hpp"
#include "mcp/large_buffer.hpp"
#include "mcp/utf8.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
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

// A node answer's body: its text, and its tape when it is one JSON value.
class NodeBody {
public:
    // A body given whole (tests and tools); its tape is read here.
    NodeBody(std::string text);  // NOLINT(google-explicit-constructor)
    NodeBody(const char* text) : NodeBody(std::string(text)) {}  // NOLINT(google-explicit-constructor)
    // The first `length` bytes of curl's output, with the tape read while it arrived.
    NodeBody(ReservedBytes output, std::size_t length, std::optional<JsonTape> tape);

    // A copy holds its own text and reads its own tape.
    NodeBody(const NodeBody& other) : NodeBody(std::string(other.text())) {}
    NodeBody(NodeBody&&) noexcept = default;
    NodeBody& operator=(const NodeBody& other) { return *this = NodeBody(other); }
    NodeBody& operator=(NodeBody&&) noexcept = default;
    ~NodeBody() = default;

    std::string_view text() const noexcept { return text_; }
    // Whether the text is never written again, even after the body is gone:
    // curl's output is unmapped with it, where a given string's heap is reused.
    bool text_lasts() const noexcept { return output_.has_value(); }
    const std::optional<JsonTape>& tape() const noexcept { return tape_; }

private:
    // Where the text lives: it must not move, as the tape points into it.
    std::unique_ptr<const std::string> given_;
    std::optional<ReservedBytes> output_;
    std::string_view text_;
    std::optional<JsonTape> tape_;
};

}  // namespace velto
