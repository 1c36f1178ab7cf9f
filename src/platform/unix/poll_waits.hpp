#pragma once
// What POSIX systems wait with: poll over descriptors. For the platform's
// own files only.

#include "platform/handle.hpp"

#include <poll.h>

#include <optional>

namespace velto {

// A pipe as make_pipe makes it, neither end of which blocks: for a byte
// written where waiting is not allowed, and read where it may be missing.
std::optional<Pipe> make_nonblocking_pipe();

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

}  // namespace velto
