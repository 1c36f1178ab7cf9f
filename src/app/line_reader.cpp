// Standard input cut into lines, one read at a time.

#include "app/line_reader.hpp"

#include <algorithm>

namespace velto {
namespace {

constexpr std::size_t CHUNK = 64 * 1024;

}  // namespace

std::size_t LineReader::grown_capacity(std::size_t bytes) const noexcept {
    return bytes <= buffer_.capacity() ? buffer_.capacity() : std::max(bytes, 2 * buffer_.capacity());
}

std::size_t LineReader::held_bytes_in_next_read() const noexcept {
    const std::size_t grown = grown_capacity(buffer_.size() - start_ + CHUNK);
    // While it grows, the old buffer and the new one are both held.
    return grown == buffer_.capacity() ? grown : grown + buffer_.capacity();
}

void LineReader::compact() {
    if (start_ > 0) {
        buffer_.erase(0, start_);
        scanned_ -= start_;
        start_ = 0;
    }
    if (buffer_.capacity() > 16 * CHUNK && buffer_.size() < buffer_.capacity() / 4) buffer_.shrink_to_fit();
}

std::span<char> LineReader::room() {
    compact();  // before growing
    const std::size_t old_size = buffer_.size();
    buffer_.reserve(grown_capacity(old_size + CHUNK));
    buffer_.resize(old_size + CHUNK);
    lent_at_ = old_size;
    return {buffer_.data() + old_size, CHUNK};
}

void LineReader::took(std::size_t bytes) noexcept {
    if (lent_at_ == NOT_LENT) return;
    buffer_.resize(lent_at_ + std::min(bytes, CHUNK));  // smaller: nothing is allocated
    lent_at_ = NOT_LENT;
}

bool LineReader::next_line(std::string& line) {
    if (too_long_) return false;
    const std::size_t lf = buffer_.find('\n', scanned_);
    const std::size_t end = lf != std::string::npos ? lf : buffer_.size();
    // A CR that may be the first half of a CRLF is not part of the line.
    const bool cr = end > start_ && buffer_[end - 1] == '\r' && (lf != std::string::npos || !ended_);
    // Whole or not, a line this long is refused before anything is taken from it.
    too_long_ = end - start_ - (cr ? 1 : 0) > longest_line_;
    if (too_long_) return false;
    if (lf != std::string::npos) {
        take(line, lf, lf + 1);
        return true;
    }
    scanned_ = buffer_.size();
    if (!ended_ || start_ == buffer_.size()) return false;
    take(line, buffer_.size(), buffer_.size());  // a last line without a line feed
    return true;
}

void LineReader::take(std::string& line, std::size_t end, std::size_t next_start) {
    std::size_t len = end - start_;
    if (next_start > end && len > 0 && buffer_[end - 1] == '\r') --len;
    line.assign(buffer_, start_, len);
    start_ = next_start;
    scanned_ = next_start;
}

}  // namespace velto
