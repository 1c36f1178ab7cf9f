#pragma once
// File descriptors: an owner that closes one, pipes, and reading and writing
// that go on after an interrupting signal.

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

// Asks for a pipe of a megabyte, so large texts cross it in fewer wake-ups;
// a refusal, or a descriptor that is no pipe, costs nothing.
void enlarge_pipe(int fd) noexcept;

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

}  // namespace velto
