#pragma once
// Memory for megabytes: curl's output and its tape in reserved room, the
// reply's buffers in unwritten bytes. Filling the room costs mostly
// first-touch page faults, so it is reserved once, never moves, and past its
// first bytes is backed by transparent huge pages where the system has them,
// which take 512 times fewer faults. How much each may take is the memory
// budget's to say (memory_budget.hpp).

#include <cstddef>
#include <optional>

namespace velto {

inline constexpr std::size_t LARGE_BUFFER_BYTES = std::size_t{1} << 20;

// The limit on this process's address space, or nothing when there is none.
std::optional<std::size_t> address_space_limit() noexcept;
// The address space this process has mapped, or nothing when it cannot be told.
std::optional<std::size_t> mapped_bytes() noexcept;
// Under a limit on the address space, has every thread share one heap: where
// the C library gives each new thread a heap of its own (64 MiB of address
// space each on Linux), those would take the limit's room, and each message
// thread would try anew. Call before any thread is started.
void share_one_heap_under_a_limit() noexcept;

// Holds a megabyte of heap back, given up when an allocation first fails,
// which is then tried again: the JSON library cannot run out of memory while
// it builds or takes apart a tree and go on (it ends the program), so a
// message that comes close to the limit has this much more. Call before each
// message; it holds the reserve again where it can.
void hold_memory_reserve() noexcept;

// Room for bytes not yet written, none of it zeroed: a page costs memory only
// once it is written, so room for the worst case is cheap. Large room is
// mapped without a claim on swap.
class UnwrittenBytes {
public:
    explicit UnwrittenBytes(std::size_t bytes);  // throws std::bad_alloc
    UnwrittenBytes(UnwrittenBytes&& other) noexcept;
    UnwrittenBytes& operator=(UnwrittenBytes&& other) noexcept;
    ~UnwrittenBytes();

    void* data() const noexcept { return data_; }

private:
    // The platform's: room for `bytes` that is fresh pages, claiming no swap,
    // or null where it is refused; and its release.
    static void* map_fresh(std::size_t bytes) noexcept;
    static void unmap(void* mapping, std::size_t bytes) noexcept;

    void* data_ = nullptr;
    void* mapping_ = nullptr;  // null for room from the heap
    std::size_t mapped_bytes_ = 0;
};

// Address space that never moves, made usable from its start as it is
// needed: room for a text of unknown size that others point into while it
// grows. Reserving claims no memory and no swap; only what is made usable
// can be written, and only what is written costs memory. Beyond its first
// small bytes it is on huge pages.
class ReservedBytes {
public:
    // Reserves `most` bytes, or less where the address space is limited
    // (reserved() says how much); throws std::bad_alloc when even a little is
    // refused. The first `small_bytes` (at most 2 MiB) stay on small pages.
    ReservedBytes(std::size_t most, std::size_t small_bytes);
    ReservedBytes(ReservedBytes&& other) noexcept;
    ReservedBytes& operator=(ReservedBytes&& other) noexcept;
    ~ReservedBytes();

    char* data() const noexcept { return data_; }
    std::size_t reserved() const noexcept { return reserved_; }
    std::size_t usable() const noexcept { return usable_; }
    // Makes at least the first `bytes` usable; throws std::bad_alloc beyond
    // the reservation, or when the kernel refuses the memory.
    void make_usable(std::size_t bytes);

private:
    // Maps room for `want` bytes; false when the address space is refused.
    bool map(std::size_t want, std::size_t page) noexcept;

    void* mapping_ = nullptr;
    std::size_t mapped_bytes_ = 0;
    char* data_ = nullptr;
    std::size_t reserved_ = 0;
    std::size_t small_bytes_ = 0;
    std::size_t usable_ = 0;
};

}  // namespace velto
