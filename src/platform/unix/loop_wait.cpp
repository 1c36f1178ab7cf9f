// The message loop's waits on POSIX systems: one poll over the descriptors
// of what may come, but for the wait for input alone, which blocks in the
// read itself. A read that blocks cannot see that nobody reads the replies
// any more, so a thread of its own watches for that and tells the read; it
// starts after the first input, which is waited for in a poll instead, so
// that starting it never holds up the first reply.

#include "platform/loop_wait.hpp"

#include "platform/unix/done_signal.hpp"
#include "platform/handle.hpp"
#include "platform/unix/poll_waits.hpp"
#include "platform/unix/reader_watch.hpp"

#include <poll.h>

#include <cerrno>
#include <utility>

namespace velto {

namespace {

// What a write of a reply would fail with.
Wake reader_gone_wake() { return Wake{.kind = Wake::Kind::ReaderGone, .error = OsError(EPIPE)}; }

}  // namespace

struct LoopWait::Native {
    Native(int in, int out, const TerminationSignals& held)
        : input(in), out_reader(reader_watch(out)), signals(held), watch(in, out_reader) {}

    // One read of the input into `room`; nothing when it would block.
    std::optional<Wake> read_into(std::span<char> room) const {
        const long n = read_some(input, room.data(), room.size());
        if (n > 0) return Wake{.kind = Wake::Kind::Input, .bytes = static_cast<std::size_t>(n)};
        if (n == 0) return Wake{.kind = Wake::Kind::InputEnd};
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
        // The watch put the input on a descriptor that cannot be read.
        if (errno == EBADF && watch.reader_gone()) return read_what_is_left(room);
        if (errno == EBADF) return Wake{.kind = Wake::Kind::InputEnd};  // a closed stdin is the end of input
        return Wake{.kind = Wake::Kind::InputFailed, .error = OsError(errno)};
    }

    // Input that was there when the reader went still comes first, as it
    // would in a wait for both: a client that closes both streams at the end
    // of its input has ended the input first.
    Wake read_what_is_left(std::span<char> room) const {
        pollfd left{.fd = watch.input_as_it_was(), .events = POLLIN, .revents = 0};
        if (left.fd < 0 || ::poll(&left, 1, 0) != 1) return reader_gone_wake();
        const long n = read_some(left.fd, room.data(), room.size());
        if (n > 0) return Wake{.kind = Wake::Kind::Input, .bytes = static_cast<std::size_t>(n)};
        return n == 0 ? Wake{.kind = Wake::Kind::InputEnd} : reader_gone_wake();
    }

    int input;
    pollfd out_reader;  // a reader_watch of the output
    const TerminationSignals& signals;
    const DoneSignal done;
    ReaderWatch watch;
    bool first_input = true;
    bool reader_gone_told = false;
};

LoopWait::LoopWait(NativeHandle input, NativeHandle output, const TerminationSignals& signals)
    : native_(std::make_unique<Native>(input, output, signals)) {}

LoopWait::~LoopWait() = default;

bool LoopWait::usable() const noexcept { return native_->done.fd() >= 0; }

void LoopWait::message_done() const noexcept { native_->done.notify(); }

Wake LoopWait::next_input(std::span<char> room) {
    Native& n = *native_;
    // Not for the first input: the first reply comes no later for it.
    if (std::exchange(n.first_input, false) == false) n.watch.start();
    for (;;) {
        // Without the watching thread, a read that blocks would miss the reader's end.
        if (!n.watch.watching() && !wait_until_readable_or_reader_gone(n.input, n.out_reader))
            return reader_gone_wake();
        if (const std::optional<Wake> read = n.read_into(room)) return *read;
        // An input the other side made non-blocking: wait for it here.
        if (!wait_until_readable_or_reader_gone(n.input, n.out_reader)) return reader_gone_wake();
    }
}

Wake LoopWait::beside_message(const Beside& beside, std::span<char> room) {
    Native& n = *native_;
    const bool watch_reader = beside.watch_reader && !n.reader_gone_told;
    // A negative descriptor is skipped.
    pollfd ready[4] = {{.fd = n.done.fd(), .events = POLLIN, .revents = 0},
                       {.fd = n.signals.handle(), .events = POLLIN, .revents = 0},
                       {.fd = beside.read_input && !n.watch.reader_gone() ? n.input : -1, .events = POLLIN, .revents = 0},
                       n.out_reader};
    if (!watch_reader) ready[3].fd = -1;
    for (;;) {
        const int woken = ::poll(ready, 4, beside.timeout_ms);
        if (woken < 0 && errno != EINTR) return Wake{.kind = Wake::Kind::MessageDone};  // the thread is still joined
        if (woken == 0) return Wake{.kind = Wake::Kind::TimedOut};
        if (woken < 0) continue;
        if (ready[1].revents & POLLIN) n.signals.end_program();
        if (ready[0].revents & POLLIN) {  // what else there is waits for the next message
            n.done.reset();
            return Wake{.kind = Wake::Kind::MessageDone};
        }
        if (watch_reader && reader_gone(ready[3])) {
            n.reader_gone_told = true;
            return reader_gone_wake();
        }
        if (ready[2].revents != 0)
            if (const std::optional<Wake> read = n.read_into(room)) return *read;
    }
}

}  // namespace velto
