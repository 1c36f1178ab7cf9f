#pragma once
// Standard input cut into lines, one read at a time, so that the main thread
// can wait for input beside other things. The descriptor's flags are left as
// they are: where standard input does not block, a read that would block only
// means waiting for more.

#include <cstddef>
#include <cstdint>
#include <string>

namespace velto {

class LineReader {
public:
    // Lines longer than `longest_line` bytes (without their ending) are
    // refused as soon as that is seen, before they are read to their end.
    explicit LineReader(int fd, std::size_t longest_line = SIZE_MAX) : fd_(fd), longest_line_(longest_line) {}

    enum class Read { Bytes, WouldBlock, End, Error };

    // One read of the descriptor. A descriptor that is not open is the end of
    // input. Throws std::bad_alloc when the buffer cannot grow.
    Read read_more();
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

    int fd() const noexcept { return fd_; }
    int error() const noexcept { return error_; }

private:
    // The buffer's size for `bytes`: twice as large at a time, so a long line is copied few times.
    std::size_t grown_capacity(std::size_t bytes) const noexcept;
    // Takes the bytes from start_ to `end`, dropping one CR before a line feed.
    void take(std::string& line, std::size_t end, std::size_t next_start);

    int fd_;
    std::size_t longest_line_;
    std::string buffer_;
    std::size_t start_ = 0;    // where the next line begins
    std::size_t scanned_ = 0;  // no line feed before this offset
    bool ended_ = false;
    bool too_long_ = false;
    int error_ = 0;
};

}  // namespace velto
