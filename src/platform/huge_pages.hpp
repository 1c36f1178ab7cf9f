#pragma once
// Huge pages, where the system has them.

#include <cstddef>

namespace velto {

// Asks that the whole huge pages in [data, data + bytes) be backed by huge
// pages as they are written; where there are none, nothing changes.
void prefer_huge_pages(char* data, std::size_t bytes) noexcept;

}  // namespace velto
