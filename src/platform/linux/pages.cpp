// Memory on Linux: transparent huge pages, the mapped size from /proc, and
// one heap arena under a limit.

#include "platform/huge_pages.hpp"
#include "platform/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

namespace velto {

void prefer_huge_pages(char* data, std::size_t bytes) noexcept { ::madvise(data, bytes, MADV_HUGEPAGE); }

std::optional<std::size_t> mapped_bytes() noexcept {
    std::FILE* const statm = std::fopen("/proc/self/statm", "re");
    if (statm == nullptr) return std::nullopt;
    unsigned long pages = 0;
    const bool read = std::fscanf(statm, "%lu", &pages) == 1;
    std::fclose(statm);
    if (!read) return std::nullopt;
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void share_one_heap_under_a_limit() noexcept {
    if (address_space_limit()) ::mallopt(M_ARENA_MAX, 1);
}

}  // namespace velto
