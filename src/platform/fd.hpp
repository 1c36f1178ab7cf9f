#pragma once
// File descriptors: an owner that closes one, pipes, and reading and writing
// that go on after an interrupting signal.

#include <poll.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velto {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() { close(); }
    int get() const noexcept { return fd_; }
    // Gives the descriptor up to the caller, who closes it.
    int release() noexcept { return std::exchange(fd_, -1); }
    void close() noexcept;

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read_end;
    Fd write_end;
};

// Both ends close on exec: a child gets only the ends it is handed.
std::optional<Pipe> make_pipe();

// A pipe as make_pipe makes it, neither end of which blocks: for a byte
// written where waiting is not allowed, and read where it may be missing.
std::optional<Pipe> make_nonblocking_pipe();

// Asks for a pipe of a megabyte, so large texts cross it in fewer wake-ups;
// a refusal, or a descriptor that is no pipe, costs nothing.
void enlarge_pipe(int fd) noexcept;

// Waits until `fd` has something to read (or its end, or an error): for a
// descriptor the other side made non-blocking. 0 or the errno of the wait.
int wait_until_readable(int fd) noexcept;

// A poll entry that reports when nobody can read what is written to `fd` any
// more: the reading end of the pipe or socket it writes to is closed
// everywhere, so that every write would fail. Its descriptor is -1, so that it
// reports nothing, for a file, a terminal or /dev/null, which have no reader
// to lose.
pollfd reader_watch(int fd) noexcept;
// Whether a reader_watch, polled, says that its reader is gone.
bool reader_gone(const pollfd& watch) noexcept;
// As wait_until_readable, but false when `reader` (a reader_watch) says its
// reader is gone first, while `fd` has nothing to read. Nothing wakes it
// before one or the other.
bool wait_until_readable_or_reader_gone(int fd, pollfd reader) noexcept;

// Writes all of `text`, waiting where the descriptor does not block and is
// full; returns 0, or the errno of the failed write.
int write_all(int fd, std::string_view text) noexcept;

// One read of at most `most` bytes: their number, 0 at the end, or -1 with errno set.
long read_some(int fd, char* into, std::size_t most) noexcept;

// Closes a descriptor; false when closing reports a failure (as a full disk may).
bool close_checked(int fd) noexcept;
// This process's id, to make names unique among processes.
long process_id() noexcept;

// The whole file, or nothing when it cannot be read (a directory cannot).
std::optional<std::string> read_whole_file(const std::string& path);

// A standard stream that is closed would hand its number to the next file
// opened; each is opened on /dev/null instead.
void open_missing_standard_streams() noexcept;

}  // namespace velto
