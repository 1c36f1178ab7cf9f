// What every platform's memory shares: the heap reserve held back for the
// work that undoes and answers a message that ran out of memory, where
// unwritten room comes from, and moving room from one owner to another.

#include "platform/memory.hpp"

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

// The new-handler: the allocation is tried again once the reserve is given
// up, and fails as it would have once it is gone.
void give_up_reserve() {
    void* const block = reserve.exchange(nullptr);
    if (block == nullptr) throw std::bad_alloc();
    std::free(block);
}

}  // namespace

void hold_memory_reserve() noexcept {
    if (reserve.load() != nullptr) return;
    void* block = std::malloc(RESERVE_BYTES);  // untouched: it costs address space, not memory
    if (block == nullptr) return;
    void* none = nullptr;
    if (!reserve.compare_exchange_strong(none, block)) std::free(block);
    std::set_new_handler(give_up_reserve);
}

// Small room from the heap, large room mapped as pages of its own.
UnwrittenBytes::UnwrittenBytes(std::size_t bytes) {
    if (bytes < LARGE_BUFFER_BYTES) {
        data_ = std::malloc(std::max<std::size_t>(bytes, 1));
        if (data_ == nullptr) throw std::bad_alloc();
        return;
    }
    mapping_ = map_fresh(bytes);
    if (mapping_ == nullptr) throw std::bad_alloc();
    mapped_bytes_ = bytes;
    data_ = mapping_;
}

UnwrittenBytes::~UnwrittenBytes() {
    if (mapping_ != nullptr) unmap(mapping_, mapped_bytes_);
    else std::free(data_);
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

}  // namespace velto
