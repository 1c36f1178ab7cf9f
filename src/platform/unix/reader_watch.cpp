// The watch on the replies' reader, on POSIX systems.

#include "platform/unix/reader_watch.hpp"

#include "platform/unix/watch_thread.hpp"

#include "platform/handle.hpp"
#include "platform/unix/poll_waits.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace velto {
namespace {

// What interrupts the main thread. Ignored by default, so that one sent by
// anyone else does nothing but restart a call.
constexpr int WAKE_SIGNAL = SIGURG;

extern "C" void on_wake(int) {}

bool catch_wake_signal() noexcept {
    struct sigaction action {};
    action.sa_handler = on_wake;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // a read restarts, on the descriptor as it is by then
    return ::sigaction(WAKE_SIGNAL, &action, nullptr) == 0;
}

}  // namespace

void ReaderWatch::start() noexcept {
    if (std::exchange(tried_, true) || out_reader_.fd < 0) return;
    std::optional<Pipe> stop = make_pipe();
    if (!stop) return;
    // Not open for reading: a read there fails at once, as no read of the input would.
    null_input_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_input_ < 0 || !catch_wake_signal()) return;
    stop_read_ = stop->read_end.release();
    stop_write_ = stop->write_end.release();
    started_ = start_watch_thread(watch, this, &thread_);
}

ReaderWatch::~ReaderWatch() {
    if (started_) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(stop_write_, &byte, 1);
        ::pthread_join(thread_, nullptr);
    }
    for (const int fd : {stop_read_, stop_write_, null_input_, input_as_it_was_})
        if (fd >= 0) ::close(fd);
}

void* ReaderWatch::watch(void* self) {
    auto& w = *static_cast<ReaderWatch*>(self);
    pollfd ready[2] = {w.out_reader_, {.fd = w.stop_read_, .events = POLLIN, .revents = 0}};
    while (::poll(ready, 2, -1) < 0)
        if (errno != EINTR) return nullptr;
    if (ready[1].revents != 0 || !velto::reader_gone(ready[0])) return nullptr;
    w.input_as_it_was_ = ::fcntl(w.input_, F_DUPFD_CLOEXEC, 0);
    w.gone_.store(true);  // before the read can fail
    ::dup2(w.null_input_, w.input_);
    ::pthread_kill(w.reading_thread_, WAKE_SIGNAL);
    return nullptr;
}

}  // namespace velto
