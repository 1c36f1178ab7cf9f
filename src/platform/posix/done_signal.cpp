// The done signal on POSIX systems: a pipe that holds a byte while it is signalled.

#include "platform/unix/done_signal.hpp"

#include "platform/handle.hpp"
#include "platform/unix/poll_waits.hpp"

#include <unistd.h>

namespace velto {

DoneSignal::DoneSignal() noexcept {
    std::optional<Pipe> pipe = make_nonblocking_pipe();
    if (!pipe) return;
    fd_ = pipe->read_end.release();
    notify_fd_ = pipe->write_end.release();
}

DoneSignal::~DoneSignal() {
    if (fd_ >= 0) ::close(fd_);
    if (notify_fd_ >= 0) ::close(notify_fd_);
}

void DoneSignal::notify() const noexcept {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(notify_fd_, &byte, 1);
}

void DoneSignal::reset() const noexcept {
    char bytes[16];
    while (::read(fd_, bytes, sizeof bytes) > 0) {}
}

}  // namespace velto
