#pragma once
// The pieces of a reply line and their one owner: a few buffers filled in
// turn and handed on as they fill, so a reply of any size needs no buffer of
// its size. A long reply is made on a second thread while this one writes
// the pieces already made; a buffer is filled again only once the write of
// its last piece has returned.

#include "platform/memory.hpp"
#include "reply/reply_sink.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

namespace velto {

class ChunkedOutput {
public:
    // The most that room() may be asked for at once.
    static constexpr std::size_t MAX_ROOM = 128;
    static constexpr std::size_t MIN_CAPACITY = 2 * MAX_ROOM;

    // Allocates `buffers` buffers of `capacity` bytes (at least MIN_CAPACITY).
    // A full buffer is handed on and the
    // next one filled, so a sink that only queues a piece has until the
    // buffer's turn comes round again to write it.
    explicit ChunkedOutput(std::size_t capacity, std::size_t buffers = 1);

    // Makes the reply with `make`, which fills this output, and writes its
    // pieces through `sink`: with one buffer on this thread alone, with more
    // on a second thread while this one writes. Returns the sink's first
    // error, or 0.
    int write(const ReplySink& sink, const std::function<void(ChunkedOutput&)>& make) noexcept;

    // Writing starts over through `sink`, which must outlive the writing
    // (what write does on the making thread).
    void start(const ReplySink& sink) noexcept;

    // At least `bytes` (at most MAX_ROOM) of room at the returned cursor,
    // handing the buffer on first if it is too full. The caller writes there
    // and then moves the cursor with advance_to.
    char* room(std::size_t bytes) noexcept {
        if (static_cast<std::size_t>(end_ - cursor_) < bytes) hand_on();
        return cursor_;
    }
    void advance_to(char* cursor) noexcept { cursor_ = cursor; }
    // The end of the room in the buffer being filled: after room(), a writer
    // may write up to here before it calls advance_to.
    char* room_end() const noexcept { return end_; }

    void append(std::string_view bytes) noexcept {
        if (bytes.size() <= static_cast<std::size_t>(end_ - cursor_)) {
            std::memcpy(cursor_, bytes.data(), bytes.size());
            cursor_ += bytes.size();
            return;
        }
        append_in_pieces(bytes);
    }

    // The same as append, but large bytes go to the sink as they stand, in
    // pieces no larger than the buffer, without being copied into it.
    void pass_on(std::string_view bytes) noexcept;

    // Hands on what is left; returns the sink's first error, or 0.
    int finish() noexcept;
    // After a failed write the rest of the reply is dropped; writers may stop early.
    bool failed() const noexcept { return error_ != 0; }

private:
    void hand_on() noexcept;
    void append_in_pieces(std::string_view bytes) noexcept;
    // The making side of a second thread: queues a piece, waiting while all
    // buffers but the one being filled are queued or being written.
    int queue(std::string_view piece) noexcept;
    void close() noexcept;
    // The writing side: writes the queued pieces until the making side
    // closes; after a failed write the rest are dropped.
    int write_queued(const ReplySink& sink) noexcept;

    const std::size_t capacity_;
    const std::size_t buffers_;
    UnwrittenBytes storage_;
    char* const first_;  // of the buffers, laid end to end
    char* buffer_;       // the one being filled
    char* cursor_;
    char* end_;
    const ReplySink* sink_ = nullptr;
    int error_ = 0;

    // Between the making thread and the writing one.
    const ReplySink to_writer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string_view> queued_;  // a ring, one fewer than the buffers
    std::size_t first_queued_ = 0;
    std::size_t waiting_ = 0;  // queued and not yet taken by the writer
    std::size_t writing_ = 0;  // taken and being written: its bytes must stay untouched
    bool closed_ = false;
    int written_error_ = 0;
};

}  // namespace velto
