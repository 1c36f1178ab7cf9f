#include "mcp/message_loop.hpp"

#include "mcp/utf8.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace velto {
namespace {

std::string os_error_text(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// Best effort: a diagnostic that cannot be written has nowhere else to go.
void write_diagnostic(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// A standard output the client made non-blocking (its flags are shared with
// us and stay as they are) is waited on until it takes more; 0 or the errno.
int wait_until_writable(int fd) {
    pollfd out{.fd = fd, .events = POLLOUT, .revents = 0};
    for (;;) {
        const int n = ::poll(&out, 1, -1);
        if (n >= 0) return 0;  // an error on the stream is for the write to report
        if (errno != EINTR) return errno;
    }
}

// Returns 0 on success or the errno of the failed write.
int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (const int error = wait_until_writable(fd); error != 0) return error;
            continue;
        }
        if (n < 0) return errno;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Standard output. A lasting piece's pages are lent to the pipe instead of
// copied into it (see ReplyPiece); where that is refused, as it is when
// standard output is no pipe, every piece is written.
class StandardOutput {
public:
    explicit StandardOutput(int fd) : fd_(fd) {}

    int write(ReplyPiece piece) noexcept {
        std::string_view rest = piece.bytes;
        while (piece.lasting && lends_pages_ && !rest.empty()) {
            iovec pages{const_cast<char*>(rest.data()), rest.size()};  // only read
            const ssize_t n = ::vmsplice(fd_, &pages, 1, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN && wait_until_writable(fd_) == 0) continue;
            if (n <= 0) {
                lends_pages_ = n < 0 && errno != EBADF && errno != EINVAL;
                break;  // the write reports what is wrong
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        return write_all(fd_, rest);
    }

private:
    const int fd_;
    bool lends_pages_ = true;
};

class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    enum class Status { Line, End, Error };

    // On Line, `line` holds the message without its ending.
    Status next(std::string& line) {
        for (;;) {
            const std::size_t lf = buffer_.find('\n', scanned_);
            if (lf != std::string::npos) {
                take(line, lf, lf + 1);
                return Status::Line;
            }
            scanned_ = buffer_.size();
            const int got = fill();
            if (got > 0) continue;
            if (got < 0) return Status::Error;
            if (start_ == buffer_.size()) return Status::End;
            take(line, buffer_.size(), buffer_.size());  // a last line without a line feed
            return Status::Line;
        }
    }

    int error() const { return error_; }

private:
    // Takes the bytes from start_ to `end`, dropping one CR before a line feed.
    void take(std::string& line, std::size_t end, std::size_t next_start) {
        std::size_t len = end - start_;
        if (next_start > end && len > 0 && buffer_[end - 1] == '\r') --len;
        line.assign(buffer_, start_, len);
        start_ = next_start;
        scanned_ = next_start;
    }

    // >0 bytes read, 0 end of input, -1 error.
    int fill() {
        constexpr std::size_t chunk = 64 * 1024;
        if (start_ > 0) {  // drop the lines already handed out before growing
            buffer_.erase(0, start_);
            scanned_ -= start_;
            start_ = 0;
        }
        const std::size_t old_size = buffer_.size();
        buffer_.resize(old_size + chunk);
        for (;;) {
            const ssize_t n = ::read(fd_, buffer_.data() + old_size, chunk);
            if (n < 0 && errno == EINTR) continue;
            buffer_.resize(old_size + (n > 0 ? static_cast<std::size_t>(n) : 0));
            if (n > 0) return 1;
            if (n == 0 || errno == EBADF) return 0;  // a closed stdin is the end of input
            error_ = errno;
            return -1;
        }
    }

    int fd_;
    std::string buffer_;
    std::size_t start_ = 0;    // where the next line begins
    std::size_t scanned_ = 0;  // no line feed before this offset
    int error_ = 0;
};

struct MessageJob {
    const MessageHandler* handle;
    std::string_view line;
    int done_fd;  // an eventfd the thread signals when it is done
    std::optional<ReplyWriter> reply;
    std::string failure;  // set when the handling ended abnormally
    bool panicked = false;
};

// The thread's edge: whatever escapes the handler is caught here, so a failed
// handling ends the loop in order instead of terminating the process.
void* run_job(void* arg) {
    auto* job = static_cast<MessageJob*>(arg);
    try {
        job->reply = (*job->handle)(job->line);
    } catch (const std::exception& e) {
        job->panicked = true;
        job->failure = e.what();
    } catch (...) {
        job->panicked = true;
        job->failure = "unknown failure";
    }
    [[maybe_unused]] const auto told = ::eventfd_write(job->done_fd, 1);
    return nullptr;
}

// Until the message thread is done; a termination signal ends the program
// from here, as the main thread is the one place that may then act.
void wait_for_job(const MessageJob& job, const TerminationSignals& signals) {
    pollfd ready[2] = {{.fd = job.done_fd, .events = POLLIN, .revents = 0},
                       {.fd = signals.fd(), .events = POLLIN, .revents = 0}};
    for (;;) {
        const int n = ::poll(ready, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;  // pthread_join still waits
        if (ready[1].revents & POLLIN) signals.end_program();
        if (ready[0].revents & POLLIN) break;
    }
    eventfd_t count;
    [[maybe_unused]] const auto reset = ::eventfd_read(job.done_fd, &count);
}

// Returns false when no thread could be started. The termination signals
// stay blocked until the thread is gone, so none reaches it.
bool run_on_message_thread(MessageJob& job, const TerminationSignals& signals) {
    const TerminationSignals::Blocked blocked = signals.block();
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, MESSAGE_THREAD_STACK);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, run_job, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    wait_for_job(job, signals);
    pthread_join(thread, nullptr);
    return true;
}

int stdio_failed(int err_fd, std::string_view description) {
    write_diagnostic(err_fd, "velto-mcp: stdio failed: " + std::string(description) + "\n");
    return 1;
}

}  // namespace

int run_message_loop(int in_fd, int out_fd, int err_fd, const MessageHandler& handle,
                     const TerminationSignals& signals) {
    // A reply of megabytes reaches the client in fewer wake-ups through a bigger
    // pipe; when standard output is no pipe, this does nothing.
    ::fcntl(out_fd, F_SETPIPE_SZ, 1 << 20);
    LineReader reader(in_fd);
    const int done_fd = ::eventfd(0, EFD_CLOEXEC);
    StandardOutput standard_output(out_fd);
    const ReplySink stdout_sink = [&standard_output](ReplyPiece piece) { return standard_output.write(piece); };
    std::string line;
    for (;;) {
        const LineReader::Status status = reader.next(line);
        if (status == LineReader::Status::End) return 0;
        if (status == LineReader::Status::Error) return stdio_failed(err_fd, os_error_text(reader.error()));
        if (!is_valid_utf8(line)) return stdio_failed(err_fd, "stream did not contain valid UTF-8");

        MessageJob job{&handle, line, done_fd, std::nullopt, {}, false};
        if (done_fd < 0 || !run_on_message_thread(job, signals)) {
            write_diagnostic(err_fd, "velto-mcp: could not start a message thread\n");
            return 101;
        }
        if (job.panicked) {
            write_diagnostic(err_fd, "velto-mcp: internal error: " + job.failure + "\n");
            return stdio_failed(err_fd, "MCP request thread panicked");
        }
        if (!job.reply) continue;
        if (const int error = (*job.reply)(stdout_sink); error != 0) return stdio_failed(err_fd, os_error_text(error));
    }
}

}  // namespace velto
