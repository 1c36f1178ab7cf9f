// The memory budget: each share of what a limit on the address space leaves.

#include "platform/memory_budget.hpp"

#include "platform/memory.hpp"

#include <algorithm>
#include <cstdint>

namespace velto {
namespace {

constexpr std::size_t MIB = std::size_t{1} << 20;

// What is mapped after start: the message thread's stack (2 MiB), the watch
// on the parent's, the memory reserve (1 MiB) and the heap's first growth.
constexpr std::size_t STARTED_LATER = 4 * MIB;
// Under a limit: what the reply needs beside its pieces once the answer's
// room is reserved (the thread that makes them, the heap).
constexpr std::size_t REPLY_HEADROOM = 7 * MIB;
// The answer's three reservations (its text, the tape's words, the member
// order) each map up to two huge pages more, to align to them.
constexpr std::size_t RESERVATION_SLACK = 3 * 4 * MIB;
// No share is smaller than this: a small answer, or a few lines, must fit.
constexpr std::size_t LEAST_SHARE = 256 * 1024;
// A line may take a sixteenth of what is left: while its answer is read it
// still holds the line, its id in the reply, its id for a cancellation and
// curl's arguments, each at most as long as the line.
constexpr std::size_t LINE_PARTS = 16;
constexpr std::size_t HELD_BESIDE_THE_ANSWER = 4;

MemoryShares no_limit() noexcept {
    // The tape's words stand for two bytes of text at least (a value and its
    // comma), and a read of up to a megabyte may be waiting to be read onto it.
    return {MAX_READ_AHEAD_BYTES,
            SIZE_MAX,  // a line as large as the machine can hold, and its look
            SIZE_MAX,
            SIZE_MAX,
            MAX_NODE_ANSWER_BYTES + 2,  // the byte past the bound, and a NUL
            4 * MAX_NODE_ANSWER_BYTES + 16 * MIB,
            2 * MAX_NODE_ANSWER_BYTES,
            REPLY_PIECES_BYTES};
}

MemoryShares fixed = no_limit();

}  // namespace

MemoryShares share_memory(std::optional<std::size_t> limit, std::size_t own_use) noexcept {
    const MemoryShares most = no_limit();
    if (!limit) return most;
    const auto part = [](std::size_t bytes, std::size_t at_most) { return std::clamp(bytes, LEAST_SHARE, at_most); };
    // Read ahead a sixteenth of the limit: 8 MiB under 128 MiB, all of it from 256 MiB.
    const std::size_t read_ahead = part(*limit / 16, most.read_ahead);
    const std::size_t look = read_ahead;
    const std::size_t used = own_use + STARTED_LATER + read_ahead + look + REPLY_PIECES_BYTES + REPLY_HEADROOM +
                             RESERVATION_SLACK;
    const std::size_t spare = *limit > used ? *limit - used : 0;
    const std::size_t line = part(spare / LINE_PARTS, most.line_bytes);
    const std::size_t beside_answer = std::min(spare, HELD_BESIDE_THE_ANSWER * line);
    const std::size_t answers = spare - beside_answer;
    // Before the answer: the line and its id for a cancellation, and the
    // tree; half of what is left for the tree as counted, half for what is
    // made from it (the request body's text, the query) and for taking it apart.
    const std::size_t before_answer = spare - std::min(spare, 2 * line);
    // Text and tape alike: the tape of a body in a usual layout is smaller
    // than its text; the member order, of the objects not already in order,
    // smaller still.
    return {read_ahead,
            look,
            line,
            part(before_answer / 2, most.message_tree),
            part(answers / 5 * 2, most.answer_bytes),
            part(answers / 5 * 2, most.tape_words),
            part(answers / 5, most.tape_order),
            REPLY_PIECES_BYTES};
}

void fix_memory_shares() noexcept {
    const std::optional<std::size_t> limit = address_space_limit();
    if (limit) fixed = share_memory(limit, mapped_bytes().value_or(OWN_USE_WHERE_UNKNOWN));
}

const MemoryShares& memory_shares() noexcept { return fixed; }

}  // namespace velto
