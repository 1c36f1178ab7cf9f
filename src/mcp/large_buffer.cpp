#include "mcp/large_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25  // Linux 6.1; older kernels refuse it, which costs only speed
#endif

namespace velto {
namespace {

constexpr std::uintptr_t HUGE_PAGE_BYTES = std::uintptr_t{2} << 20;

}  // namespace

void advise_huge_pages(const void* data, std::size_t bytes) noexcept {
    // The advice covers whole small pages; the kernel then backs every 2 MiB-aligned
    // stretch of the mapping with a huge page.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = start & ~(page - 1);
    const std::uintptr_t last = (start + bytes + page - 1) & ~(page - 1);
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    // The allocator has already written its header into the first small page,
    // which keeps that stretch on small pages unless it is collapsed now.
    ::madvise(reinterpret_cast<void*>(first), std::min(last - first, HUGE_PAGE_BYTES), MADV_COLLAPSE);
}

std::size_t huge_page_capacity(std::size_t bytes) noexcept {
    constexpr std::size_t allocator_slack = 4096;  // the allocator's header and the string's NUL
    return (bytes + allocator_slack + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES - allocator_slack;
}

void reserve_large(std::string& out, std::size_t capacity) {
    if (capacity <= out.capacity()) return;
    if (capacity < LARGE_BUFFER_BYTES) {
        out.reserve(capacity);
        return;
    }
    // The advice must come before the old bytes are copied in, or they land on small pages.
    std::string grown;
    grown.reserve(huge_page_capacity(capacity));
    advise_huge_pages(grown.data(), grown.capacity());
    grown.append(out);
    out.swap(grown);
}

UnwrittenBytes::UnwrittenBytes(std::size_t bytes, bool huge_pages) {
    if (bytes < LARGE_BUFFER_BYTES) {
        data_ = std::malloc(std::max<std::size_t>(bytes, 1));
        if (data_ == nullptr) throw std::bad_alloc();
        return;
    }
    // With huge pages, one more than needed, so the room can start on a huge-page boundary.
    const std::size_t usable = (bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    mapped_bytes_ = usable + (huge_pages ? HUGE_PAGE_BYTES : 0);
    mapping_ = ::mmap(nullptr, mapped_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        throw std::bad_alloc();
    }
    data_ = mapping_;
    if (!huge_pages) return;
    const auto aligned = (reinterpret_cast<std::uintptr_t>(mapping_) + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
    data_ = reinterpret_cast<void*>(aligned);
    ::madvise(data_, usable, MADV_HUGEPAGE);
}

UnwrittenBytes::UnwrittenBytes(UnwrittenBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapped_bytes_(std::exchange(other.mapped_bytes_, 0)) {}

UnwrittenBytes& UnwrittenBytes::operator=(UnwrittenBytes&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(mapping_, other.mapping_);
    std::swap(mapped_bytes_, other.mapped_bytes_);
    return *this;
}

UnwrittenBytes::~UnwrittenBytes() {
    if (mapping_ != nullptr) ::munmap(mapping_, mapped_bytes_);
    else std::free(data_);
}

ReservedBytes::ReservedBytes(std::size_t most, std::size_t small_bytes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    small_bytes_ = std::clamp((small_bytes + page - 1) / page * page, page, std::size_t{HUGE_PAGE_BYTES});
    // Without access the reservation is charged to no memory or swap, even
    // where the kernel never overcommits; a limit on the address space is
    // met by reserving less, down to a few pages.
    constexpr std::size_t LEAST = std::size_t{64} << 10;
    for (std::size_t want = std::max(most, LEAST);; want /= 2) {
        if (map(want, page)) break;
        if (want <= LEAST) throw std::bad_alloc();
    }
}

bool ReservedBytes::map(std::size_t want, std::size_t page) noexcept {
    // Room that fits on small pages is mapped as it is: under a tight limit
    // the slack that aligns huge pages would cost more than the room.
    const bool small = want <= small_bytes_;
    reserved_ = small ? (want + page - 1) / page * page : (want + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    mapped_bytes_ = small ? reserved_ : reserved_ + 2 * HUGE_PAGE_BYTES;
    void* const mapping = ::mmap(nullptr, mapped_bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) return false;
    mapping_ = mapping;
    if (small) {
        data_ = static_cast<char*>(mapping_);
        return true;
    }
    const auto aligned = (reinterpret_cast<std::uintptr_t>(mapping_) + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
    // The first small_bytes end on a huge-page boundary, so that all after them can be on huge pages.
    data_ = reinterpret_cast<char*>(aligned) + (HUGE_PAGE_BYTES - small_bytes_);
    // Small answers stay on small pages, where a huge one would cost more memory than it saves time.
    ::madvise(data_ + small_bytes_, reserved_ - small_bytes_, MADV_HUGEPAGE);
    return true;
}

ReservedBytes::ReservedBytes(ReservedBytes&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      mapped_bytes_(std::exchange(other.mapped_bytes_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      reserved_(std::exchange(other.reserved_, 0)),
      small_bytes_(std::exchange(other.small_bytes_, 0)),
      usable_(std::exchange(other.usable_, 0)) {}

ReservedBytes& ReservedBytes::operator=(ReservedBytes&& other) noexcept {
    std::swap(mapping_, other.mapping_);
    std::swap(mapped_bytes_, other.mapped_bytes_);
    std::swap(data_, other.data_);
    std::swap(reserved_, other.reserved_);
    std::swap(small_bytes_, other.small_bytes_);
    std::swap(usable_, other.usable_);
    return *this;
}

ReservedBytes::~ReservedBytes() {
    if (mapping_ != nullptr) ::munmap(mapping_, mapped_bytes_);
}

void ReservedBytes::make_usable(std::size_t bytes) {
    if (bytes <= usable_) return;
    if (bytes > reserved_) throw std::bad_alloc();
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::size_t usable = (bytes + page - 1) / page * page;
    // Past the small pages, whole huge pages: the kernel backs a stretch with
    // a huge page only when all of it can be written.
    if (usable > small_bytes_)
        usable = small_bytes_ + (usable - small_bytes_ + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    usable = std::min(usable, reserved_);
    if (::mprotect(data_ + usable_, usable - usable_, PROT_READ | PROT_WRITE) != 0) throw std::bad_alloc();
    usable_ = usable;
}

}  // namespace velto
