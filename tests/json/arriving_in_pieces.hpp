#pragma once
// A body that arrives a few bytes at a time, followed by what curl writes
// after it (a line feed and the status), as curl's output reaches the reader.

#include "json/json_tape.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::testing {

class ArrivingInPieces final : public ArrivingText {
public:
    ArrivingInPieces(const std::string& body, std::size_t piece)
        : output_(body + "\n200"), room_(output_.size() + 1, '\0'), piece_(piece) {}
    std::string_view arrived() const noexcept override { return {room_.data(), arrived_}; }
    std::size_t most_bytes() const noexcept override { return output_.size(); }
    bool more() override {
        if (arrived_ == output_.size()) return false;
        const std::size_t n = std::min(piece_, output_.size() - arrived_);
        std::copy_n(output_.data() + arrived_, n, room_.data() + arrived_);
        arrived_ += n;
        return true;
    }

    // The tape of the body, read while it arrives, as a node call reads it.
    std::optional<JsonTape> read_body_tape(std::size_t body_size) {
        std::optional<JsonTape> tape = JsonTape::read_first_value(*this);
        while (more()) {}
        if (!tape) return std::nullopt;
        return std::move(*tape).of_whole(arrived().substr(0, body_size));
    }

private:
    const std::string output_;
    std::vector<char> room_;  // never grows, so it never moves
    const std::size_t piece_;
    std::size_t arrived_ = 0;
};

}  // namespace velto::testing
