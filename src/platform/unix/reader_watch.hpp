#pragma once
// A thread that waits for the end of whoever reads the replies and then
// ends a read of the input that may be blocked on the main thread: the input
// is put on /dev/null opened for writing alone, so that the read, restarted,
// or the next one, fails at once with EBADF, and the main thread is
// interrupted by a signal whose handler does nothing. A read that blocks sees
// nothing else, and a poll before each read would cost every message its time.

#include <poll.h>
#include <pthread.h>

#include <atomic>

namespace velto {

class ReaderWatch {
public:
    // For `input`'s reads on this thread, once started, with `out_reader`
    // (a reader_watch) the output's reader.
    ReaderWatch(int input, pollfd out_reader) noexcept
        : input_(input), out_reader_(out_reader), reading_thread_(::pthread_self()) {}
    ReaderWatch(const ReaderWatch&) = delete;
    ReaderWatch& operator=(const ReaderWatch&) = delete;
    // Stops the thread and waits for it.
    ~ReaderWatch();

    // Starts watching, once: nothing where the output has no reader that can
    // go, or where the watch cannot be set up.
    void start() noexcept;
    bool watching() const noexcept { return started_; }
    bool reader_gone() const noexcept { return gone_.load(); }
    // Once the reader is gone: the input as it was before it was put away,
    // so that what it holds still comes first, as it would have.
    int input_as_it_was() const noexcept { return input_as_it_was_; }

private:
    static void* watch(void* self);

    int input_;
    pollfd out_reader_;
    pthread_t reading_thread_;
    pthread_t thread_{};
    int stop_read_ = -1;
    int stop_write_ = -1;
    int null_input_ = -1;
    int input_as_it_was_ = -1;
    bool tried_ = false;
    bool started_ = false;
    std::atomic<bool> gone_{false};
};

}  // namespace velto
