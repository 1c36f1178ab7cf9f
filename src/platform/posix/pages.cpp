// Memory on POSIX systems: no huge pages asked for, and no portable way to
// tell the mapped size (under an address-space limit, a guess takes its place).

#include "platform/huge_pages.hpp"
#include "platform/memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velto {

void prefer_huge_pages(char*, std::size_t) noexcept {}

std::optional<std::size_t> mapped_bytes() noexcept { return std::nullopt; }

void share_one_heap_under_a_limit() noexcept {
#if defined(__GLIBC__)
    // glibc gives a thread a heap of its own where 64 MiB of address space
    // happen to be aligned for it, and not where they do not: under a limit
    // its memory then depends on where the system maps things.
    if (address_space_limit()) ::mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace velto
