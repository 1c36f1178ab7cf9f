#pragma once
// One budget for the memory velto-mcp may use, shared out among what grows
// with untrusted input: the lines read ahead while a call runs, a node's
// answer (curl's output), its tape and member order, the reply's pieces, and
// the JSON tree of the message being read.
// Without a limit on the address space each share is what the largest
// input needs. Under a limit (`ulimit -v`) the shares are cut from what the
// limit leaves over, so that none of them can take another's room: input
// read ahead on the main thread can no longer fail because the answer took
// all there was.

#include <cstddef>
#include <optional>

namespace velto {

// The most of curl's output that is read: a node answer, even a broken or
// hostile one, cannot take more of the machine's memory than this and its tape.
inline constexpr std::size_t MAX_NODE_ANSWER_BYTES = std::size_t{256} << 20;
// The most input read ahead while a call runs; reading then waits for the call.
inline constexpr std::size_t MAX_READ_AHEAD_BYTES = std::size_t{16} << 20;
// The reply's buffers: four pieces of a quarter megabyte.
inline constexpr std::size_t REPLY_PIECES_BYTES = std::size_t{1} << 20;

// Where the address space mapped cannot be told (the portable path), what
// velto-mcp itself takes at the start of a call: its code, its stacks and
// its heap. Measured on the portable path built on Linux: 6 MiB, and 70 MiB
// where the limit lets the C library give the message thread a heap arena
// of its own (64 MiB of address space); the larger is taken.
inline constexpr std::size_t OWN_USE_WHERE_UNKNOWN = std::size_t{72} << 20;

struct MemoryShares {
    std::size_t read_ahead;    // input lines held while a call runs
    std::size_t answer_bytes;  // curl's output: the answer, a line feed, the status
    std::size_t tape_words;    // the answer's tape
    std::size_t tape_order;    // the member order of its objects
    std::size_t reply_pieces;  // the reply's buffers
    std::size_t message_tree;  // the JSON tree of one message, and what reading it takes
};

// The shares under `limit` (none: no limit) for a process that has
// `mapped` bytes of address space (none: it cannot be told).
MemoryShares share_memory(std::optional<std::size_t> limit, std::optional<std::size_t> mapped) noexcept;

// The shares for this process as it stands.
MemoryShares memory_shares() noexcept;

}  // namespace velto
