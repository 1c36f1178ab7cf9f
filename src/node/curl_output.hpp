#pragma once
// curl's output (the node's body, a line feed and the status code) read as
// it arrives into room that never moves, so the body can be read onto its
// tape at the same time: once curl ends, little of the reading is left.

#include "json/json_tape.hpp"
#include "json/utf8.hpp"
#include "platform/memory.hpp"
#include "platform/memory_budget.hpp"
#include "platform/native_handle.hpp"
#include "platform/result.hpp"

#include <cstddef>
#include <string_view>

namespace velto {

inline constexpr std::string_view NODE_ANSWER_TOO_LARGE = "the velto node's answer is larger than 256 MiB";
static_assert(MAX_NODE_ANSWER_BYTES == std::size_t{256} << 20, "the message names the bound");
inline constexpr std::string_view NODE_ANSWER_BEYOND_MEMORY =
    "the velto node's answer does not fit in the memory velto-mcp may use: ask the node for less, for example "
    "with a smaller limit or a narrower query";
inline constexpr std::string_view CURL_OUTPUT_UNREADABLE = "could not read curl's output";

class CurlOutput final : public ArrivingText {
public:
    // Reads `fd`, which it does not close, into `bytes` of room, at most
    // `most_read` bytes at a time. Throws std::bad_alloc when no room can be reserved.
    CurlOutput(NativeHandle from, std::size_t bytes, std::size_t most_read);

    std::string_view arrived() const noexcept override { return {room_.data(), size_}; }
    std::size_t most_bytes() const noexcept override { return room_.reserved() - 1; }  // and its NUL
    // One read of curl's output, whose UTF-8 is checked as it arrives; false
    // at its end, and once reading has failed: past the bound, beyond the
    // room, or a failed read. Throws std::bad_alloc where the kernel refuses
    // memory for the room.
    bool more() override;
    // Reads on to the end: all that arrived, or the message of what stopped reading.
    Result<std::string_view> read_to_end();
    // Whether all that has arrived is UTF-8.
    bool valid_utf8() noexcept { return utf8_.valid(arrived()); }
    // The room, for the body to keep where it is.
    ReservedBytes take_room() && noexcept { return std::move(room_); }

private:
    bool stop(std::string_view failure) noexcept;

    ReservedBytes room_;
    std::size_t size_ = 0;
    const NativeHandle fd_;
    const std::size_t most_read_;
    bool ended_ = false;
    std::string_view failure_;  // one of the messages above, once reading has failed
    Utf8Stream utf8_;
};

}  // namespace velto
