#pragma once
// Standard input cut into lines, one read at a time, so that the main thread
// can wait for input beside other things. The descriptor's flags are left as
// they are: where standard input does not block, a read that would block only
// means waiting for more.

#include <cstddef>
#include <string>

namespace velto {

class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    enum class Read { Bytes, WouldBlock, End, Error };

    // One read of the descriptor. A descriptor that is not open is the end of
    // input. Throws std::bad_alloc when the buffer cannot grow.
    Read read_more();
    // The next whole line read so far, without its ending; once input has
    // ended, also a last line without a line feed.
    bool next_line(std::string& line);
    // The memory the reader holds, and the most it may hold during its next read.
    std::size_t held_bytes() const noexcept { return buffer_.capacity(); }
    std::size_t held_bytes_in_next_read() const noexcept;
    // The bytes of the line not yet whole.
    std::size_t partial_line_bytes() const noexcept { return buffer_.size() - start_; }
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
    std::string buffer_;
    std::size_t start_ = 0;    // where the next line begins
    std::size_t scanned_ = 0;  // no line feed before this offset
    bool ended_ = false;
    int error_ = 0;
};

}  // namespace velto
