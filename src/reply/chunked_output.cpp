// The reply buffers: filled in turn and handed to the sink as they fill.

#include "reply/chunked_output.hpp"

#include <algorithm>

namespace velto {

ChunkedOutput::ChunkedOutput(std::size_t capacity, std::size_t buffers)
    : capacity_(std::max(capacity, MIN_CAPACITY)),
      buffers_(std::max<std::size_t>(buffers, 1)),
      storage_(capacity_ * buffers_),
      first_(static_cast<char*>(storage_.data())),
      buffer_(first_),
      cursor_(buffer_),
      end_(buffer_ + capacity_) {}

void ChunkedOutput::start(const ReplySink& sink) noexcept {
    sink_ = &sink;
    buffer_ = first_;
    cursor_ = buffer_;
    end_ = buffer_ + capacity_;
    error_ = 0;
}

void ChunkedOutput::hand_on() noexcept {
    const std::string_view piece(buffer_, static_cast<std::size_t>(cursor_ - buffer_));
    if (error_ == 0 && !piece.empty()) {
        error_ = (*sink_)(piece);
        buffer_ = end_ == first_ + buffers_ * capacity_ ? first_ : end_;  // the next buffer in turn
        end_ = buffer_ + capacity_;
    }
    cursor_ = buffer_;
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
    if (bytes.size() < capacity_) {
        append(bytes);
        return;
    }
    hand_on();
    for (; !bytes.empty() && error_ == 0; bytes.remove_prefix(std::min(bytes.size(), capacity_)))
        error_ = (*sink_)(bytes.substr(0, capacity_));
}

int ChunkedOutput::finish() noexcept {
    hand_on();
    return error_;
}

}  // namespace velto
