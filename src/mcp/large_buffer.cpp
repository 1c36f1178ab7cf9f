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

}  // namespace velto
