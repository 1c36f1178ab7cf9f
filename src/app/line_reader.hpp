#pragma once
// Standard input cut into lines as it arrives, read into the room the reader
// lends, so that whoever waits for it need not know how lines are cut.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>

namespace velto {

class LineReader {
public:
    // Lines longer than `longest_line` bytes (without their ending) are
    // refused as soon as that is seen, before they are read to their end.
    explicit LineReader(std::size_t longest_line = SIZE_MAX) : longest_line_(longest_line) {}

    // Room for the next read, lent until took(); throws std::bad_alloc when
    // the buffer cannot grow.
    std::span<char> room();
    // The first `bytes` of the room lent were read; none where nothing was
    // lent, or nothing read into it.
    void took(std::size_t bytes) noexcept;
    // Input has ended: what is left is a last line.
    void end() noexcept { ended_ = true; }
    // The next whole line read so far, without its ending; once input has
    // ended, also a last line without a line feed. Nothing from a line that
    // is too long on.
    bool next_line(std::string& line);
    // Whether a line, whole or not yet, is longer than the longest line.
    bool too_long() const noexcept { return too_long_; }
    // The memory the reader holds, and the most it may hold during its next read.
    std::size_t held_bytes() const noexcept { return buffer_.capacity(); }
    std::size_t held_bytes_in_next_read() const noexcept;
    // Gives back the room of the lines handed out: a long line once read
    // leaves no large buffer behind, which would count against what may be
    // read beside the message it is.
    void compact();

private:
    // The buffer's size for `bytes`: twice as large at a time, so a long line is copied few times.
    std::size_t grown_capacity(std::size_t bytes) const noexcept;
    // Takes the bytes from start_ to `end`, dropping one CR before a line feed.
    void take(std::string& line, std::size_t end, std::size_t next_start);

    static constexpr std::size_t NOT_LENT = std::numeric_limits<std::size_t>::max();

    std::size_t longest_line_;
    std::string buffer_;
    std::size_t start_ = 0;    // where the next line begins
    std::size_t scanned_ = 0;  // no line feed before this offset
    bool ended_ = false;
    bool too_long_ = false;
    std::size_t lent_at_ = NOT_LENT;  // where the room lent begins
};

}  // namespace velto
