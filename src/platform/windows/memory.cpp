// Memory on Windows: room reserved with VirtualAlloc and committed as it is
// needed. There is no limit on the address space to share out, and no huge
// pages without a privilege users lack.

#include "platform/huge_pages.hpp"
#include "platform/memory.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <utility>

namespace velto {
namespace {

// Enough for an error reply and for the JSON library to take apart the
// trees of a failed handling.
constexpr std::size_t RESERVE_BYTES = std::size_t{1} << 20;
std::atomic<void*> reserve{nullptr};

void give_up_reserve() {
    void* const block = reserve.exchange(nullptr);
    if (block == nullptr) throw std::bad_alloc();
    std::free(block);
}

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

void hold_memory_reserve() noexcept {
    if (reserve.load() != nullptr) return;
    void* block = std::malloc(RESERVE_BYTES);
    if (block == nullptr) return;
    void* none = nullptr;
    if (!reserve.compare_exchange_strong(none, block)) std::free(block);
    std::set_new_handler(give_up_reserve);
}

UnwrittenBytes::UnwrittenBytes(std::size_t bytes) {
    if (bytes < LARGE_BUFFER_BYTES) {
        data_ = std::malloc(std::max<std::size_t>(bytes, 1));
        if (data_ == nullptr) throw std::bad_alloc();
        return;
    }
    // Committed pages are zero until written and take memory only then.
    mapped_bytes_ = bytes;
    mapping_ = ::VirtualAlloc(nullptr, mapped_bytes_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (mapping_ == nullptr) throw std::bad_alloc();
    data_ = mapping_;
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
    if (mapping_ != nullptr) ::VirtualFree(mapping_, 0, MEM_RELEASE);
    else std::free(data_);
}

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
