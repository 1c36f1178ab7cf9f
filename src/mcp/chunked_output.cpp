/*
 * Gathers output in a fixed buffer and gives it to a sink whenever the buffer fills, and once more
 * at the end. `start` must come first, and its sink must live until `finish`. The sink's first
 * nonzero result is kept and stops further calls to it until the next `start`.
 */
#include "mcp/chunked_output.hpp"

#include <algorithm>

namespace velto {

ChunkedOutput::ChunkedOutput(std::size_t capacity)
    : storage_(std::max(capacity, MIN_CAPACITY), /*huge_pages=*/capacity >= LARGE_BUFFER_BYTES),
      buffer_(static_cast<char*>(storage_.data())),
      cursor_(buffer_),
      end_(buffer_ + std::max(capacity, MIN_CAPACITY)) {}

void ChunkedOutput::start(const ReplySink& sink) noexcept {
    sink_ = &sink;
    cursor_ = buffer_;
    error_ = 0;
}

void ChunkedOutput::hand_on() noexcept {
    const std::string_view piece(buffer_, static_cast<std::size_t>(cursor_ - buffer_));
    // Rewound even after an error: `append_in_pieces` relies on finding room here, or its loop
    // would never end.
    cursor_ = buffer_;
    if (error_ != 0 || piece.empty()) return;
    error_ = (*sink_)(piece);
}

void ChunkedOutput::append_in_pieces(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        if (cursor_ == end_) hand_on();
        const std::size_t n = std::min(bytes.size(), static_cast<std::size_t>(end_ - cursor_));
        std::memcpy(cursor_, bytes.data(), n);
        cursor_ += n;
        bytes.remove_prefix(n);
    }
}

void ChunkedOutput::pass_on(std::string_view bytes) noexcept {
    const auto capacity = static_cast<std::size_t>(end_ - buffer_);
    if (bytes.size() < capacity) {
        append(bytes);
        return;
    }
    // Buffered bytes go first to keep the order; the large piece then skips the copy.
    hand_on();
    for (; !bytes.empty() && error_ == 0; bytes.remove_prefix(std::min(bytes.size(), capacity)))
        error_ = (*sink_)(bytes.substr(0, capacity));
}

int ChunkedOutput::finish() noexcept {
    hand_on();
    return error_;
}

}  // namespace velto
