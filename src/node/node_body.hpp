#pragma once
// A node answer's body: its text, kept where it arrived, and its tape when
// it is one JSON value.

#include "json/json_tape.hpp"
#include "platform/memory.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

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
    const std::optional<JsonTape>& tape() const noexcept { return tape_; }

private:
    // Where the text lives: it must not move, as the tape points into it.
    std::unique_ptr<const std::string> given_;
    std::optional<ReservedBytes> output_;
    std::string_view text_;
    std::optional<JsonTape> tape_;
};

}  // namespace velto
