// The message loop's waits on Windows: a thread of its own only ever reads
// standard input, into a buffer of its own, and sets an event while there
// is something there (bytes, the end, a failure); the loop waits on that
// event beside the message's and the held signal's. Nothing cancels the
// blocked read: at the end the process ends without waiting for the thread,
// which works for Windows' pipes and for the pipes wine hands on from Linux.
//
// Windows has nothing to wait on for the end of a pipe's reader: only a
// write tells it. Rather than wake on a timer to try one, velto-mcp learns of
// a reader that has gone from the next reply's write, which fails; the loop
// never wakes for it here.

#include "platform/loop_wait.hpp"

#include "platform/handle.hpp"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velto {
namespace {

// What the reading thread holds ahead at most: the loop's own bound on
// what is read ahead is then the one that counts.
constexpr std::size_t MOST_HELD = std::size_t{1} << 20;
constexpr std::size_t READ_BYTES = std::size_t{64} << 10;

// Shared by the loop and its reading thread, which may outlive the loop.
struct ReadAhead {
    std::mutex mutex;
    std::condition_variable room;  // the loop took bytes
    std::string held;
    bool ended = false;
    DWORD failure = 0;
    HANDLE ready = nullptr;  // manual reset: set while held, ended or failed

    ~ReadAhead() {
        if (ready != nullptr) ::CloseHandle(ready);
    }

    // Appends what was read, or the end, and tells the loop; waits first for room.
    void put(const char* bytes, long n, DWORD error) {
        std::unique_lock lock(mutex);
        room.wait(lock, [this] { return held.size() < MOST_HELD; });
        if (n > 0) held.append(bytes, static_cast<std::size_t>(n));
        else if (n == 0) ended = true;
        else failure = error != 0 ? error : ERROR_READ_FAULT;
        ::SetEvent(ready);
    }

    // What there is, into `room`; the event is reset once nothing is left.
    Wake take(std::span<char> into) {
        std::unique_lock lock(mutex);
        if (!held.empty()) {
            const std::size_t n = std::min(held.size(), into.size());
            std::memcpy(into.data(), held.data(), n);
            held.erase(0, n);
            if (held.empty() && !ended && failure == 0) ::ResetEvent(ready);
            lock.unlock();
            room.notify_one();
            return Wake{.kind = Wake::Kind::Input, .bytes = n};
        }
        if (failure != 0) return Wake{.kind = Wake::Kind::InputFailed, .error = OsError(static_cast<int>(failure))};
        return Wake{.kind = Wake::Kind::InputEnd};
    }
};

void read_until_end(const std::shared_ptr<ReadAhead>& ahead, HANDLE input) {
    std::string buf(READ_BYTES, '\0');
    for (;;) {
        const long n = read_some(input, buf.data(), buf.size());
        ahead->put(buf.data(), n, n < 0 ? ::GetLastError() : 0);
        if (n <= 0) return;
    }
}

}  // namespace

struct LoopWait::Native {
    Native(HANDLE in, const TerminationSignals& held) : input(in), signals(held) {
        ahead->ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        done = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    ~Native() {
        if (done != nullptr) ::CloseHandle(done);
    }

    // The reading thread starts at the first wait for input.
    void start_reading() {
        if (reading || ahead->ready == nullptr) return;
        reading = true;
        std::thread([ahead = ahead, in = input] { read_until_end(ahead, in); }).detach();
    }

    HANDLE input;
    const TerminationSignals& signals;
    std::shared_ptr<ReadAhead> ahead = std::make_shared<ReadAhead>();
    HANDLE done = nullptr;  // auto reset: told once
    bool reading = false;
};

// The replies' output is not watched: see the top of this file.
LoopWait::LoopWait(NativeHandle input, NativeHandle, const TerminationSignals& signals)
    : native_(std::make_unique<Native>(input, signals)) {}

LoopWait::~LoopWait() = default;

bool LoopWait::usable() const noexcept { return native_->done != nullptr && native_->ahead->ready != nullptr; }

void LoopWait::message_done() const noexcept { ::SetEvent(native_->done); }

Wake LoopWait::next_input(std::span<char> room) {
    Native& n = *native_;
    n.start_reading();
    ::WaitForSingleObject(n.ahead->ready, INFINITE);
    return n.ahead->take(room);
}

Wake LoopWait::beside_message(const Beside& beside, std::span<char> room) {
    Native& n = *native_;
    if (beside.read_input) n.start_reading();
    // The signal first, then the message's end, then input, as on POSIX.
    HANDLE waits[3];
    DWORD count = 0;
    const bool signals_watched = n.signals.handle() != NO_HANDLE;
    if (signals_watched) waits[count++] = n.signals.handle();
    const DWORD done_at = count;
    waits[count++] = n.done;
    if (beside.read_input) waits[count++] = n.ahead->ready;
    const DWORD timeout = beside.timeout_ms >= 0 ? static_cast<DWORD>(beside.timeout_ms) : INFINITE;
    const DWORD woken = ::WaitForMultipleObjects(count, waits, FALSE, timeout);
    if (woken == WAIT_TIMEOUT) return Wake{.kind = Wake::Kind::TimedOut};
    if (woken == WAIT_FAILED) return Wake{.kind = Wake::Kind::MessageDone};  // the thread is still joined
    const DWORD which = woken - WAIT_OBJECT_0;
    if (signals_watched && which == 0) n.signals.end_program();
    if (which == done_at) return Wake{.kind = Wake::Kind::MessageDone};
    return n.ahead->take(room);
}

}  // namespace velto
