// The message loop's waits on Windows: a thread of its own only ever reads
// standard input, into a buffer of its own, and sets an event while there
// is something there (bytes, the end, a failure); the loop waits on that
// event beside the message's and the held signal's. Nothing cancels the
// blocked read: at the end the process ends without waiting for the thread,
// which works for Windows' pipes and for the pipes wine hands on from Linux.
//
// Windows has nothing to wait on for the end of a pipe's reader: a write
// alone tells it, and a write of no bytes tells it without writing anything.
// Where the replies go to a byte pipe of Windows' own, the waits for input
// and beside a message wake every READER_CHECK_MS to make one; elsewhere (a
// file, a console, a pipe that wine hands on from Linux, which takes any write
// of no bytes) nothing is checked, and the next write of a reply fails instead.

#include "platform/loop_wait.hpp"

#include "platform/handle.hpp"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace velto {
namespace {

// What the reading thread holds ahead at most: the loop's own bound on
// what is read ahead is then the one that counts.
constexpr std::size_t MOST_HELD = std::size_t{1} << 20;
constexpr std::size_t READ_BYTES = std::size_t{64} << 10;

// How often the reader of the replies is looked for while nothing comes.
constexpr DWORD READER_CHECK_MS = 200;

// Whether `output` is a byte pipe that a write of no bytes can test; in a
// message pipe such a write would be a message of its own.
bool reader_can_be_checked(HANDLE output) {
    if (output == nullptr || output == INVALID_HANDLE_VALUE || ::GetFileType(output) != FILE_TYPE_PIPE) return false;
    DWORD flags = 0;
    return ::GetNamedPipeInfo(output, &flags, nullptr, nullptr, nullptr) != FALSE && (flags & PIPE_TYPE_MESSAGE) == 0;
}

// The error a reply's write would fail with, once the reader is gone.
std::optional<OsError> reader_gone(HANDLE output) {
    DWORD written = 0;
    if (::WriteFile(output, "", 0, &written, nullptr) != FALSE) return std::nullopt;
    const DWORD error = ::GetLastError();
    if (error != ERROR_NO_DATA && error != ERROR_BROKEN_PIPE) return std::nullopt;
    return OsError(static_cast<int>(error));
}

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
    Native(HANDLE in, HANDLE out, const TerminationSignals& held)
        : input(in), output(out), checks_reader(reader_can_be_checked(out)), signals(held) {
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

    // ReaderGone, once, when the reader is checked and found gone.
    std::optional<Wake> reader_gone_wake() {
        if (!checks_reader || reader_gone_told) return std::nullopt;
        const std::optional<OsError> error = reader_gone(output);
        if (!error) return std::nullopt;
        reader_gone_told = true;
        return Wake{.kind = Wake::Kind::ReaderGone, .error = *error};
    }

    HANDLE input;
    HANDLE output;
    const bool checks_reader;
    bool reader_gone_told = false;
    const TerminationSignals& signals;
    std::shared_ptr<ReadAhead> ahead = std::make_shared<ReadAhead>();
    HANDLE done = nullptr;  // auto reset: told once
    bool reading = false;
};

LoopWait::LoopWait(NativeHandle input, NativeHandle output, const TerminationSignals& signals)
    : native_(std::make_unique<Native>(input, output, signals)) {}

LoopWait::~LoopWait() = default;

bool LoopWait::usable() const noexcept { return native_->done != nullptr && native_->ahead->ready != nullptr; }

void LoopWait::message_done() const noexcept { ::SetEvent(native_->done); }

Wake LoopWait::next_input(std::span<char> room) {
    Native& n = *native_;
    n.start_reading();
    for (;;) {
        if (std::optional<Wake> gone = n.reader_gone_wake()) return *gone;
        const DWORD period = n.checks_reader && !n.reader_gone_told ? READER_CHECK_MS : INFINITE;
        if (::WaitForSingleObject(n.ahead->ready, period) != WAIT_TIMEOUT) return n.ahead->take(room);
    }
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
    const bool checking = beside.watch_reader && n.checks_reader && !n.reader_gone_told;
    const ULONGLONG started = ::GetTickCount64();
    DWORD woken = WAIT_TIMEOUT;
    for (;;) {
        if (checking) {
            if (std::optional<Wake> gone = n.reader_gone_wake()) return *gone;
        }
        DWORD timeout = INFINITE;
        if (beside.timeout_ms >= 0) {
            const ULONGLONG passed = ::GetTickCount64() - started;
            const auto asked = static_cast<ULONGLONG>(beside.timeout_ms);
            if (passed >= asked) return Wake{.kind = Wake::Kind::TimedOut};
            timeout = static_cast<DWORD>(asked - passed);
        }
        if (checking) timeout = std::min(timeout, READER_CHECK_MS);
        woken = ::WaitForMultipleObjects(count, waits, FALSE, timeout);
        if (woken != WAIT_TIMEOUT) break;
        if (!checking) return Wake{.kind = Wake::Kind::TimedOut};
    }
    if (woken == WAIT_FAILED) return Wake{.kind = Wake::Kind::MessageDone};  // the thread is still joined
    const DWORD which = woken - WAIT_OBJECT_0;
    if (signals_watched && which == 0) n.signals.end_program();
    if (which == done_at) return Wake{.kind = Wake::Kind::MessageDone};
    return n.ahead->take(room);
}

}  // namespace velto
