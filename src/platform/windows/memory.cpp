// Memory on Windows: room reserved with VirtualAlloc and committed as it is
// needed. There is no limit on the address space to share out, and no huge
// pages without a privilege users lack.

#include "platform/huge_pages.hpp"
#include "platform/memory.hpp"

#include <windows.h>

#include <algorithm>
#include <new>
#include <utility>

namespace velto {
namespace {

std::size_t page_bytes() noexcept {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return info.dwPageSize;
}

std::size_t round_up(std::size_t bytes, std::size_t to) noexcept { return (bytes + to - 1) / to * to; }

}  // namespace

void prefer_huge_pages(char*, std::size_t) noexcept {}

std::optional<std::size_t> address_space_limit() noexcept { return std::nullopt; }
std::optional<std::size_t> mapped_bytes() noexcept { return std::nullopt; }
void share_one_heap_under_a_limit() noexcept {}

// Committed pages are zero until written and take memory only then.
void* UnwrittenBytes::map_fresh(std::size_t bytes) noexcept {
    return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void UnwrittenBytes::unmap(void* mapping, std::size_t) noexcept { ::VirtualFree(mapping, 0, MEM_RELEASE); }

ReservedBytes::ReservedBytes(std::size_t most, std::size_t small_bytes) {
    small_bytes_ = small_bytes;
    const std::size_t page = page_bytes();
    constexpr std::size_t LEAST = std::size_t{64} << 10;
    for (std::size_t want = std::max(most, LEAST);; want /= 2) {
        if (map(want, page)) break;
        if (want <= LEAST) throw std::bad_alloc();
    }
}

bool ReservedBytes::map(std::size_t want, std::size_t page) noexcept {
    // Reserved, not committed: it costs no memory and no commit charge.
    reserved_ = round_up(want, page);
    mapping_ = ::VirtualAlloc(nullptr, reserved_, MEM_RESERVE, PAGE_NOACCESS);
    if (mapping_ == nullptr) return false;
    mapped_bytes_ = reserved_;
    data_ = static_cast<char*>(mapping_);
    return true;
}

ReservedBytes::~ReservedBytes() {
    if (mapping_ != nullptr) ::VirtualFree(mapping_, 0, MEM_RELEASE);
}

void ReservedBytes::make_usable(std::size_t bytes) {
    if (bytes <= usable_) return;
    if (bytes > reserved_) throw std::bad_alloc();
    // Committed in steps of 64 KiB at least, so that a growing text commits rarely.
    constexpr std::size_t STEP = std::size_t{64} << 10;
    const std::size_t usable = std::min(round_up(bytes, STEP), reserved_);
    if (::VirtualAlloc(data_ + usable_, usable - usable_, MEM_COMMIT, PAGE_READWRITE) == nullptr) throw std::bad_alloc();
    usable_ = usable;
}

}  // namespace velto
