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

    // One read of the descriptor. A descriptor that is not open is the end of input.
    Read read_more();
    // The next whole line read so far, without its ending; once input has
    // ended, also a last line without a line feed.
    bool next_line(std::string& line);
    // Bytes read and not yet taken as lines.
    std::size_t pending_bytes() const noexcept { return buffer_.size() - start_; }

    int fd() const noexcept { return fd_; }
    int error() const noexcept { return error_; }

private:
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
