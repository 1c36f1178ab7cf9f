// The termination signals on Windows: the console's control events (Ctrl-C,
// Ctrl-Break, the console's close, log-off and shut-down), caught by a
// control handler. The system runs the handler on a thread of its own. While
// no message runs it ends the program at once; while one runs it records the
// event, sets an event object the main thread waits on, and waits to be
// ended: returning would end the process on a close before curl is gone.

#include "platform/signals.hpp"

#include "platform/windows/control_events.hpp"

#include <windows.h>

#include <mutex>
#include <utility>

namespace velto {
namespace {

// The status an end by each event gives, as 128 plus the signal's number
// does on POSIX: SIGINT, SIGBREAK, SIGHUP.
int status_of(DWORD event) noexcept {
    switch (event) {
        case CTRL_C_EVENT: return 128 + 2;
        case CTRL_BREAK_EVENT: return 128 + 21;
        default: return 128 + 1;
    }
}

// What the handler needs, which it cannot be handed: one set per process.
struct Watch {
    std::mutex mutex;
    bool held = false;          // a message runs: the main thread ends the program
    DWORD pending = MAXDWORD;   // the event held for it, if any
    HANDLE pending_event = nullptr;
    std::function<void()> before_ending;  // a copy of the watching object's
};

Watch& watch_state() {
    static Watch watch;
    return watch;
}

[[noreturn]] void end_with_status(const std::function<void()>& before_ending, int status) noexcept {
    if (before_ending) before_ending();
    ::ExitProcess(static_cast<UINT>(status));
}

BOOL WINAPI on_control(DWORD event) {
    Watch& w = watch_state();
    std::unique_lock lock(w.mutex);
    if (w.pending_event == nullptr) return FALSE;
    if (w.pending == MAXDWORD) w.pending = event;
    if (!w.held) {
        lock.unlock();
        end_with_status(w.before_ending, status_of(w.pending));
    }
    ::SetEvent(w.pending_event);
    lock.unlock();
    ::Sleep(INFINITE);  // the main thread ends the process
    return TRUE;
}

}  // namespace

bool end_as_by_console_close() noexcept { return on_control(CTRL_CLOSE_EVENT) != FALSE; }

// A write to a closed pipe fails on Windows: nothing to ignore.
void ignore_broken_pipes() noexcept {}

TerminationSignals::TerminationSignals() = default;

TerminationSignals TerminationSignals::watch(std::function<void()> before_ending) {
    TerminationSignals signals;
    signals.before_ending_ = std::move(before_ending);
    signals.fd_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (signals.fd_ == nullptr) {
        signals.fd_ = NO_HANDLE;
        return signals;
    }
    Watch& w = watch_state();
    {
        const std::lock_guard lock(w.mutex);
        w.pending_event = signals.fd_;
        w.before_ending = signals.before_ending_;
    }
    ::SetConsoleCtrlHandler(on_control, TRUE);
    return signals;
}

TerminationSignals::TerminationSignals(TerminationSignals&& other) noexcept
    : watched_(other.watched_), fd_(std::exchange(other.fd_, NO_HANDLE)), before_ending_(std::move(other.before_ending_)) {}

TerminationSignals::~TerminationSignals() {
    if (fd_ == NO_HANDLE) return;
    Watch& w = watch_state();
    {
        const std::lock_guard lock(w.mutex);
        if (w.pending_event == fd_) w.pending_event = nullptr;
    }
    ::CloseHandle(fd_);
}

TerminationSignals::Blocked::Blocked(const TerminationSignals& signals) : signals_(signals) {
    if (signals_.fd_ == NO_HANDLE) return;
    Watch& w = watch_state();
    const std::lock_guard lock(w.mutex);
    w.held = true;
}

TerminationSignals::Blocked::~Blocked() {
    if (signals_.fd_ == NO_HANDLE) return;
    Watch& w = watch_state();
    std::unique_lock lock(w.mutex);
    w.held = false;
    if (w.pending == MAXDWORD) return;
    lock.unlock();
    signals_.end_program();
}

void TerminationSignals::end_program() const {
    Watch& w = watch_state();
    DWORD event = CTRL_CLOSE_EVENT;
    {
        const std::lock_guard lock(w.mutex);
        if (w.pending != MAXDWORD) event = w.pending;
    }
    end_by(status_of(event));
}

void TerminationSignals::end_by(int status) const { end_with_status(before_ending_, status); }

}  // namespace velto
