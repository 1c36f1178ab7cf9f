/*
 * Spawns a program with its stdin and stdout on pipes, exchanges bytes with it and reaps it.
 * Output passes through one buffer whose unread part lies between start_ and end_; fill replaces
 * its content, so it is called only when nothing unread remains. Memory of the process alone must
 * be read before the wait, which closes both pipes and gives up the pid.
 */
#include "process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace bench {
namespace {

constexpr std::size_t READ_CHUNK = 1 << 20;

// Reads errno, so nothing that may change it can come between the failed call and this one.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

double micros(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::micro>(to - from).count();
}

Child::Child(const std::vector<std::string>& argv, bool keep_stderr) : buffer_(READ_CHUNK) {
    int in[2];
    int out[2];
    // Close-on-exec keeps these ends out of other children; an inherited write end would hold a
    // stdin open and its reader would never see end of file. The dup2 copies do not carry the
    // flag.
    check(::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0, "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (!keep_stderr) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_fd_ = in[1];
    stdout_fd_ = out[0];
    if (rc != 0) {
        // posix_spawnp returns its error instead of setting errno, where check looks for it.
        errno = rc;
        check(false, argv[0].c_str());
    }
}

Child::~Child() {
    if (pid_ > 0) wait_peak_rss_kib();
}

void Child::write(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(stdin_fd_, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        check(n > 0, "write to child");
        // A pipe may take only part of the text, so the rest goes round again.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Child::close_stdin() { close_fd(stdin_fd_); }

std::size_t Child::fill() {
    for (;;) {
        const ssize_t n = ::read(stdout_fd_, buffer_.data(), buffer_.size());
        if (n < 0 && errno == EINTR) continue;
        check(n >= 0, "read from child");
        start_ = 0;
        end_ = static_cast<std::size_t>(n);
        return end_;
    }
}

std::size_t Child::read_line() {
    std::size_t length = 0;
    if (keep_lines_) last_line_.clear();
    for (;;) {
        if (start_ == end_ && fill() == 0) throw std::runtime_error("child ended before a full line");
        const char* begin = buffer_.data() + start_;
        const void* lf = std::memchr(begin, '\n', end_ - start_);
        // With "ab\ncd" unread, 3 bytes are taken and "cd" stays for the next call. Without a line
        // feed everything is taken and the loop refills.
        const std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - begin) + 1 : end_ - start_;
        if (keep_lines_) last_line_.append(begin, take);
        length += take;
        start_ += take;
        if (lf) return length;
    }
}

std::size_t Child::read_to_end() {
    std::size_t total = end_ - start_;
    start_ = end_ = 0;
    while (fill() > 0) total += end_;
    start_ = end_ = 0;
    return total;
}

long Child::own_peak_rss_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    throw std::runtime_error("no VmHWM for the child");
}

long Child::wait_peak_rss_kib() {
    // End of file on stdin lets a child that reads it finish; waiting first could block forever.
    close_fd(stdin_fd_);
    close_fd(stdout_fd_);
    int status = 0;
    rusage usage{};
    pid_t got;
    do got = ::wait4(pid_, &status, 0, &usage);
    while (got < 0 && errno == EINTR);
    pid_ = -1;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return usage.ru_maxrss;
}

}  // namespace bench
