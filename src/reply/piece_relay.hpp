#pragma once
// The pieces of one reply line, made on one thread and written on another,
// so that making the next piece and copying the last one into the pipe to
// the client overlap. The writing thread is the one that owns standard
// output; the making thread only queues.

#include "reply/reply_sink.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <vector>

namespace velto {

class PieceRelay {
public:
    // At most `most_waiting` pieces wait to be written; the queue is
    // allocated here, so neither side allocates later.
    explicit PieceRelay(std::size_t most_waiting);

    // The making side, as a sink: queues a piece that stays valid until it
    // is written, first waiting while the queue is full. Returns the first
    // error of the writing side, and then queues nothing more.
    int queue(std::string_view piece) noexcept;
    // The making side: no more pieces will come.
    void close() noexcept;

    // The writing side: writes the pieces through `sink` in order until the
    // making side closes; after a failed write the rest are dropped. Returns
    // the first error, or 0.
    int write_all(const ReplySink& sink) noexcept;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string_view> ring_;
    std::size_t first_ = 0;    // of the waiting pieces
    std::size_t waiting_ = 0;  // queued and not yet taken by the writer
    std::size_t writing_ = 0;  // taken and being written: its bytes must stay untouched
    bool closed_ = false;
    int error_ = 0;
};

}  // namespace velto
