// The memory budget: each share of what a limit on the address space leaves.

#include "platform/memory_budget.hpp"

#include "platform/memory.hpp"

#include <algorithm>
#include <cstdint>

namespace velto {
namespace {

constexpr std::size_t MIB = std::size_t{1} << 20;

// Under a limit: what the reply needs beside its pieces once the answer's
// room is reserved (the thread that makes them, the heap).
constexpr std::size_t REPLY_HEADROOM = 7 * MIB;
// The answer's three reservations (its text, the tape's words, the member
// order) each map up to two huge pages more, to align to them.
constexpr std::size_t RESERVATION_SLACK = 3 * 4 * MIB;
// No share is smaller than this: a small answer, or a few lines, must fit.
constexpr std::size_t LEAST_SHARE = 256 * 1024;

}  // namespace

MemoryShares share_memory(std::optional<std::size_t> limit, std::optional<std::size_t> mapped) noexcept {
    // The tape's words stand for two bytes of text at least (a value and its
    // comma), and a read of up to a megabyte may be waiting to be read onto it.
    const MemoryShares most{MAX_READ_AHEAD_BYTES, MAX_NODE_ANSWER_BYTES + 2,  // the byte past the bound, and a NUL
                            4 * MAX_NODE_ANSWER_BYTES + 16 * MIB, 2 * MAX_NODE_ANSWER_BYTES, REPLY_PIECES_BYTES,
                            SIZE_MAX};  // a message as large as the machine can hold
    if (!limit) return most;
    const auto part = [](std::size_t bytes, std::size_t at_most) { return std::clamp(bytes, LEAST_SHARE, at_most); };
    // Read ahead a sixteenth of the limit: 8 MiB under 128 MiB, all of it from 256 MiB.
    const std::size_t read_ahead = part(*limit / 16, most.read_ahead);
    const std::size_t used =
        mapped.value_or(OWN_USE_WHERE_UNKNOWN) + read_ahead + REPLY_PIECES_BYTES + REPLY_HEADROOM + RESERVATION_SLACK;
    const std::size_t spare = *limit > used ? *limit - used : 0;
    // Text and tape alike: the tape of a body in a usual layout is smaller
    // than its text; the member order, of the objects not already in order,
    // smaller still.
    // A message is read before its answer's room is reserved, which then
    // shares out what the message left.
    return {read_ahead,         part(spare / 5 * 2, most.answer_bytes), part(spare / 5 * 2, most.tape_words),
            part(spare / 5, most.tape_order), REPLY_PIECES_BYTES, part(spare / 2, most.message_tree)};
}

MemoryShares memory_shares() noexcept {
    const std::optional<std::size_t> limit = address_space_limit();
    return share_memory(limit, limit ? mapped_bytes() : std::nullopt);  // mapped only matters under a limit
}

}  // namespace velto
