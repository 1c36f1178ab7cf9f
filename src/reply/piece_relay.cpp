// The queue of pieces between the making thread and the writing one.

#include "reply/piece_relay.hpp"

#include <algorithm>

namespace velto {

PieceRelay::PieceRelay(std::size_t most_waiting)
    : ring_(std::max<std::size_t>(most_waiting, 1), std::string_view()) {}

int PieceRelay::queue(std::string_view piece) noexcept {
    std::unique_lock lock(mutex_);
    // A piece being written counts against the room too: its buffer is not free yet.
    changed_.wait(lock, [this] { return error_ != 0 || waiting_ + writing_ < ring_.size(); });
    if (error_ != 0) return error_;
    ring_[(first_ + waiting_) % ring_.size()] = piece;
    ++waiting_;
    changed_.notify_all();
    return 0;
}

void PieceRelay::close() noexcept {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

int PieceRelay::write_all(const ReplySink& sink) noexcept {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closed_ || waiting_ != 0; });
        if (waiting_ == 0) return error_;  // closed, and all written
        const std::string_view piece = ring_[first_];
        first_ = (first_ + 1) % ring_.size();
        --waiting_;
        if (error_ != 0) continue;  // dropped
        writing_ = 1;
        lock.unlock();
        const int error = sink(piece);
        lock.lock();
        writing_ = 0;
        error_ = error;
        changed_.notify_all();
    }
}

}  // namespace velto
