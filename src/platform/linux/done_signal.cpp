// The done signal on Linux: an eventfd.

#include "platform/unix/done_signal.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

namespace velto {

// Both members hold the same eventfd, so the destructor closes only one.
DoneSignal::DoneSignal() noexcept : fd_(::eventfd(0, EFD_CLOEXEC)), notify_fd_(fd_) {}

DoneSignal::~DoneSignal() {
    if (fd_ >= 0) ::close(fd_);
}

void DoneSignal::notify() const noexcept { [[maybe_unused]] const auto told = ::eventfd_write(notify_fd_, 1); }

// One read zeroes the count, however many notifies raised it; with none pending, it blocks.
void DoneSignal::reset() const noexcept {
    eventfd_t count;
    [[maybe_unused]] const auto reset = ::eventfd_read(fd_, &count);
}

}  // namespace velto
