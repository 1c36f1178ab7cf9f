// The parent's end on Linux: a pidfd, readable once the whole parent
// process has ended, whichever of its threads started us.

#include "platform/parent_watch.hpp"

#include "platform/unix/parent_end.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace velto {

void wait_for_parent_end(ProcessId parent) noexcept {
    // Called through syscall(): glibc has no pidfd_open before 2.36.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, parent, 0));  // close-on-exec
    if (fd < 0) return poll_for_parent_end(parent);  // an old kernel, or a sandbox that refuses it
    // The parent may have ended before the pidfd was made, and its id gone to another.
    if (::getppid() == parent) {
        pollfd ended{.fd = fd, .events = POLLIN, .revents = 0};
        while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {}
    }
    ::close(fd);
}

}  // namespace velto
