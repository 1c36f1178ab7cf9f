// Descriptors and files, the same on every POSIX system.

#include "platform/handle.hpp"
#include "platform/program.hpp"
#include "platform/unix/poll_waits.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velto {

void Handle::close() noexcept {
    if (native_ >= 0) ::close(native_);
    native_ = NO_HANDLE;
}

namespace {

// Reads and writes that would block fail with EAGAIN instead; false when refused.
bool make_nonblocking(int fd) noexcept {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// 0 or the errno; an error on the stream itself is for the next read or write to report.
int wait_until(int fd, short events) noexcept {
    pollfd ready{.fd = fd, .events = events, .revents = 0};
    for (;;) {
        if (::poll(&ready, 1, -1) >= 0) return 0;
        if (errno != EINTR) return errno;
    }
}

}  // namespace

std::optional<Pipe> make_nonblocking_pipe() {
    std::optional<Pipe> pipe = make_pipe();
    if (!pipe || !make_nonblocking(pipe->read_end.get()) || !make_nonblocking(pipe->write_end.get()))
        return std::nullopt;
    return pipe;
}

pollfd reader_watch(int fd) noexcept {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !(S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)))
        return {.fd = -1, .events = 0, .revents = 0};
    // Linux reports a pipe's lost reader as POLLERR, and a socket's lost peer as
    // POLLHUP, whatever was asked for. macOS turns a poll into kqueue filters
    // from the events asked for, and none from none: asking for POLLHUP sets a
    // read filter, which on a pipe's writing end fires only at the reader's end,
    // as POLLHUP. On a socket that filter would also fire when the peer merely
    // stops writing, so there a socket is watched as Linux reports it, for what
    // the system reports unasked.
    const short events = S_ISFIFO(status.st_mode) ? POLLHUP : 0;
    return {.fd = fd, .events = events, .revents = 0};
}

bool reader_gone(const pollfd& watch) noexcept { return (watch.revents & (POLLERR | POLLHUP)) != 0; }

bool wait_until_readable_or_reader_gone(int fd, pollfd reader) noexcept {
    pollfd ready[2] = {{.fd = fd, .events = POLLIN, .revents = 0}, reader};
    for (;;) {
        if (::poll(ready, 2, -1) >= 0) return ready[0].revents != 0 || !reader_gone(ready[1]);
        // An error of the wait itself is for the next read to report.
        if (errno != EINTR) return true;
    }
}

int write_all(int fd, std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor the other side made non-blocking (as a client may do with our
            // standard output, whose flags are shared with us and stay as they are).
            if (const int error = wait_until(fd, POLLOUT); error != 0) return error;
            continue;
        }
        if (n < 0) return errno;
        if (n == 0) return EIO;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

long read_some(int fd, char* into, std::size_t most) noexcept {
    for (;;) {
        const ssize_t n = ::read(fd, into, most);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

bool close_checked(int fd) noexcept { return ::close(fd) == 0; }

long process_id() noexcept { return ::getpid(); }

std::optional<std::string> read_whole_file(const std::string& path) {
    const Handle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    std::string text;
    char buf[65536];
    for (;;) {
        const long n = read_some(file.get(), buf, sizeof buf);
        if (n == 0) return text;
        if (n < 0) return std::nullopt;  // a directory fails here with EISDIR
        text.append(buf, static_cast<std::size_t>(n));
    }
}

StandardStreams prepare_standard_streams() noexcept {
    // A standard stream that is closed would hand its number to the next
    // file opened; each is opened on /dev/null instead.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
    return {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
}

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

}  // namespace velto
