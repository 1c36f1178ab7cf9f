#pragma once
// Buffers of megabytes (curl's output, a large reply). Filling one costs
// mostly first-touch page faults, so they are reserved once and backed by
// transparent huge pages, which take 512 times fewer faults.

#include <cstddef>
#include <string>

namespace velto {

inline constexpr std::size_t LARGE_BUFFER_BYTES = std::size_t{1} << 20;

// Asks for huge pages for a buffer not yet written; a refusal only costs speed.
void advise_huge_pages(const void* data, std::size_t bytes) noexcept;

// A capacity of at least `bytes` whose allocation fills whole 2 MiB pages: the
// kernel then places it on a huge-page boundary, so no part of it is left on small pages.
std::size_t huge_page_capacity(std::size_t bytes) noexcept;

// Reserves `capacity` in `out`, advising huge pages when it is large.
void reserve_large(std::string& out, std::size_t capacity);

}  // namespace velto
