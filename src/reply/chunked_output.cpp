// The reply buffers: filled in turn and handed to the sink as they fill.

#include "reply/chunked_output.hpp"

#include <algorithm>
#include <exception>
#include <thread>

namespace velto {

// Carries a reply from the code that makes it to a sink, one buffer at a time. With one buffer,
// write does both on the calling thread; with more, hand_on passes each piece through queue into a
// ring, and write_queued empties it on the calling thread. The mutex guards the ring, its
// counters, closed_ and written_error_, while the buffer pointers and error_ belong to the making
// side. start must run before a piece is handed on, since it sets the sink.
ChunkedOutput::ChunkedOutput(std::size_t capacity, std::size_t buffers)
    : capacity_(std::max(capacity, MIN_CAPACITY)),
      buffers_(std::max<std::size_t>(buffers, 1)),
      storage_(capacity_ * buffers_),
      first_(static_cast<char*>(storage_.data())),
      buffer_(first_),
      cursor_(buffer_),
      end_(buffer_ + capacity_),
      to_writer_([this](std::string_view piece) { return queue(piece); }),
      queued_(std::max<std::size_t>(buffers_ - 1, 1)) {}

int ChunkedOutput::write(const ReplySink& sink, const std::function<void(ChunkedOutput&)>& make) noexcept {
    if (buffers_ > 1) {
        // Reset without the lock, as the making thread does not exist yet.
        first_queued_ = waiting_ = writing_ = 0;
        closed_ = false;
        written_error_ = 0;
        std::thread maker;
        try {
            maker = std::thread([this, &make] {
                start(to_writer_);
                make(*this);
                finish();
                // Must follow finish, which queues the last piece: closed earlier, the writer
                // could return with that piece unwritten.
                close();
            });
        } catch (const std::exception&) {
            maker = std::thread();  // made and written on this thread alone, below
        }
        if (maker.joinable()) {
            const int error = write_queued(sink);
            maker.join();
            return error;
        }
    }
    start(sink);
    make(*this);
    return finish();
}

int ChunkedOutput::queue(std::string_view piece) noexcept {
    std::unique_lock lock(mutex_);
    // A piece being written counts against the room too: its buffer is not free yet.
    changed_.wait(lock, [this] { return written_error_ != 0 || waiting_ + writing_ < queued_.size(); });
    if (written_error_ != 0) return written_error_;
    // With four buffers the ring has three slots: first_queued_ 2 and waiting_ 1 put the piece in
    // slot (2 + 1) % 3 = 0.
    queued_[(first_queued_ + waiting_) % queued_.size()] = piece;
    ++waiting_;
    changed_.notify_all();
    return 0;
}

void ChunkedOutput::close() noexcept {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

int ChunkedOutput::write_queued(const ReplySink& sink) noexcept {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closed_ || waiting_ != 0; });
        if (waiting_ == 0) return written_error_;  // closed, and all written
        const std::string_view piece = queued_[first_queued_];
        first_queued_ = (first_queued_ + 1) % queued_.size();
        --waiting_;
        if (written_error_ != 0) continue;  // dropped
        writing_ = 1;
        // The sink runs unlocked so that the making thread can queue meanwhile; writing_ keeps
        // this piece's buffer counted as taken.
        lock.unlock();
        const int error = sink(piece);
        lock.lock();
        writing_ = 0;
        written_error_ = error;
        changed_.notify_all();
    }
}

void ChunkedOutput::start(const ReplySink& sink) noexcept {
    sink_ = &sink;
    buffer_ = first_;
    cursor_ = buffer_;
    end_ = buffer_ + capacity_;
    error_ = 0;
}

void ChunkedOutput::hand_on() noexcept {
    const std::string_view piece(buffer_, static_cast<std::size_t>(cursor_ - buffer_));
    if (error_ == 0 && !piece.empty()) {
        error_ = (*sink_)(piece);
        // With four buffers, end_ at first_ + 4 * capacity_ means the last was just filled, so the
        // first is next; a single buffer follows itself.
        buffer_ = end_ == first_ + buffers_ * capacity_ ? first_ : end_;  // the next buffer in turn
        end_ = buffer_ + capacity_;
    }
    // After an error the same buffer is emptied and refilled, so writers still get room while
    // their bytes are dropped.
    cursor_ = buffer_;
}

void ChunkedOutput::append_in_pieces(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        if (cursor_ == end_) hand_on();
        const std::size_t n = std::min(bytes.size(), static_cast<std::size_t>(end_ - cursor_));
        std::memcpy(cursor_, bytes.data(), n);
        cursor_ += n;
        bytes.remove_prefix(n);
    }
}

void ChunkedOutput::pass_on(std::string_view bytes) noexcept {
    if (bytes.size() < capacity_) {
        append(bytes);
        return;
    }
    // Bytes already buffered go first, to keep the order. The pieces below are views of the
    // caller's own bytes, so with a queueing sink those must stay untouched until written. At
    // capacity 256, 600 bytes go as 256, 256 and 88.
    hand_on();
    for (; !bytes.empty() && error_ == 0; bytes.remove_prefix(std::min(bytes.size(), capacity_)))
        error_ = (*sink_)(bytes.substr(0, capacity_));
}

int ChunkedOutput::finish() noexcept {
    hand_on();
    return error_;
}

}  // namespace velto
