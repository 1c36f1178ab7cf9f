// Memory on POSIX systems: no huge pages asked for, and no portable way to
// tell the mapped size (under an address-space limit, a guess takes its place).

#include "platform/huge_pages.hpp"
#include "platform/memory.hpp"

namespace velto {

void prefer_huge_pages(char*, std::size_t) noexcept {}

std::optional<std::size_t> mapped_bytes() noexcept { return std::nullopt; }

void share_one_heap_under_a_limit() noexcept {}  // no portable way to ask

}  // namespace velto
