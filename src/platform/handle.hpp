#pragma once
// Open files and pipe ends: an owner that closes one, pipes, and reading and
// writing that go on after an interrupting signal.

#include "platform/native_handle.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velto {

// The system's handle of an open file or pipe end, owned: closed when it goes.
class Handle {
public:
    Handle() = default;
    explicit Handle(NativeHandle native) : native_(native) {}
    Handle(Handle&& other) noexcept : native_(std::exchange(other.native_, NO_HANDLE)) {}
    Handle& operator=(Handle&&) = delete;
    ~Handle() { close(); }
    NativeHandle get() const noexcept { return native_; }
    // Gives the handle up to the caller, who closes it.
    NativeHandle release() noexcept { return std::exchange(native_, NO_HANDLE); }
    void close() noexcept;

private:
    NativeHandle native_ = NO_HANDLE;
};

struct Pipe {
    Handle read_end;
    Handle write_end;
};

// Both ends close on exec: a child gets only the ends it is handed.
std::optional<Pipe> make_pipe();

// Asks for a pipe of a megabyte, so large texts cross it in fewer wake-ups;
// a refusal, or a descriptor that is no pipe, costs nothing.
void enlarge_pipe(NativeHandle pipe) noexcept;

// Writes all of `text`, waiting where the other side made it not block and
// it is full; returns 0, or the code of the failed write (an OsError's).
int write_all(NativeHandle to, std::string_view text) noexcept;

// One read of at most `most` bytes: their number, 0 at the end, or -1 when
// the read failed (the system's code is the platform's own business).
long read_some(NativeHandle from, char* into, std::size_t most) noexcept;

// Closes a handle; false when closing reports a failure (as a full disk may).
bool close_checked(NativeHandle handle) noexcept;
// This process's id, to make names unique among processes.
long process_id() noexcept;

// The whole file, or nothing when it cannot be read (a directory cannot).
std::optional<std::string> read_whole_file(const std::string& path);

}  // namespace velto
