#pragma once
// One budget for the memory velto-mcp may use, shared out once, at start,
// among what grows with untrusted input: the lines read ahead while a call
// runs and the look at each for a cancellation, the line being handled, its
// tree and what is made from it, a node's answer (curl's output), its tape
// and member order, and the reply's pieces.
// Without a limit on the address space each share is what the largest
// input needs. Under a limit (`ulimit -v`) the shares are cut from what the
// limit leaves over once velto-mcp has started, so that none of them can
// take another's room, and nothing later looks at what is mapped: what fits
// once fits every time.
//
// A message takes its room in two steps that follow each other. Before its
// answer: its line, the tree read from it and the request made of that tree,
// which is gone before the answer's room is reserved (taking a tree apart
// allocates). Then the answer: its shares, beside the little the message
// still holds (its line, its id twice, curl's arguments). So the two steps
// share the same room.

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
// Looking at a line for its id and method takes up to this much a byte of
// it: the reader's copy of its longest string, as it grows, and the id's.
inline constexpr std::size_t LOOK_BYTES_PER_LINE_BYTE = 3;

// What a message's tree may take in nlohmann-json, counted from the reader's
// events as it is read: each value's slot (with the room its array may hold
// while it grows, and its place in the list the library makes to take the
// tree apart), a container, a string (its object, its allocation beyond its
// bytes, and its bytes), a member (its node and key). The text itself counts
// twice more: the reader copies a string as it reads it, in room that doubles.
inline constexpr std::size_t TREE_SLOT_BYTES = 64;
inline constexpr std::size_t TREE_CONTAINER_BYTES = 64;
inline constexpr std::size_t TREE_STRING_BYTES = 80;
inline constexpr std::size_t TREE_MEMBER_BYTES = 128;
// No text takes more than this a byte (`["",""]`: 144 bytes for every 3),
// so a text this much smaller than its room is read without counting.
inline constexpr std::size_t TREE_MOST_BYTES_PER_TEXT_BYTE = 48;

// Where the address space mapped cannot be told (the portable path), what
// velto-mcp has mapped once started: its code, libraries and first heap.
// Measured on the portable path built on Linux: 2 MiB; a dynamic link, as on
// macOS, maps its libraries beside it.
inline constexpr std::size_t OWN_USE_WHERE_UNKNOWN = std::size_t{16} << 20;

struct MemoryShares {
    std::size_t read_ahead;    // input lines held while a call runs, and the line being read then
    std::size_t look;          // the look at one of them for a cancellation
    std::size_t line_bytes;    // the longest line read; a longer one ends input
    std::size_t message_tree;  // the tree of the message being handled, as counted when it is read
    std::size_t answer_bytes;  // curl's output: the answer, a line feed, the status
    std::size_t tape_words;    // the answer's tape
    std::size_t tape_order;    // the member order of its objects
    std::size_t reply_pieces;  // the reply's buffers
};

// The shares under `limit` (none: no limit) for a process that has
// `own_use` bytes of address space mapped once started.
MemoryShares share_memory(std::optional<std::size_t> limit, std::size_t own_use) noexcept;

// Works out this process's shares from its limit and what it has mapped:
// call once, at start, before any thread is started.
void fix_memory_shares() noexcept;
// The shares fixed at start; until then, those without a limit.
const MemoryShares& memory_shares() noexcept;

}  // namespace velto
