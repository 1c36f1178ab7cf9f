// Reserved room and unwritten buffers: mmap without a claim on swap,
// mprotect as room is needed, and huge pages where the system has them.

#include "platform/memory.hpp"

#include "platform/huge_pages.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

namespace velto {
namespace {

constexpr std::uintptr_t HUGE_PAGE_BYTES = std::uintptr_t{2} << 20;

}  // namespace

std::optional<std::size_t> address_space_limit() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::size_t>(limit.rlim_cur);
}

void* UnwrittenBytes::map_fresh(std::size_t bytes) noexcept {
    void* const mapping = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return mapping == MAP_FAILED ? nullptr : mapping;
}

void UnwrittenBytes::unmap(void* mapping, std::size_t bytes) noexcept { ::munmap(mapping, bytes); }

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
    prefer_huge_pages(data_ + small_bytes_, reserved_ - small_bytes_);
    return true;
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
