// Pipes on Linux: made closing on exec in one step, and enlarged on request.

#include "platform/handle.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace velto {

std::optional<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{Handle(fds[0]), Handle(fds[1])};
}

void enlarge_pipe(int fd) noexcept { ::fcntl(fd, F_SETPIPE_SZ, 1 << 20); }

}  // namespace velto
