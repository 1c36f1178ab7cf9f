// Pipes on POSIX: pipe, then close-on-exec on each end, under the lock that
// starting a child takes; the size stays the system's own.

#include "platform/handle.hpp"
#include "platform/posix/descriptor_lock.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace velto {

std::mutex& descriptor_lock() noexcept {
    static std::mutex lock;
    return lock;
}

std::optional<Pipe> make_pipe() {
    int fds[2];
    const std::lock_guard held(descriptor_lock());
    if (::pipe(fds) != 0) return std::nullopt;
    Pipe pipe{Handle(fds[0]), Handle(fds[1])};
    for (const int fd : fds)
        if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return std::nullopt;
    return pipe;
}

void enlarge_pipe(int) noexcept {}

}  // namespace velto
