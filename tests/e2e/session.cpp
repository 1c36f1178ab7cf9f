/*
 * Runs child programs for the tests and exchanges lines with them over pipes. The Process
 * constructor spawns the child and keeps one pipe end for its input and one for its output; writes
 * go straight to the first, while reads pass through a buffer that both reading methods share. A
 * child's status can be collected once, so the waiting methods forget the process id after reaping
 * it, and the destructor acts only on a child still known. Session adds a strict
 * request-then-reply exchange on top.
 */
#include "session.hpp"

#include "harness.hpp"
#include "launch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace e2e {
namespace {

// Resetting the caller's variable to -1 makes a second close harmless, even when the number has
// since been reused.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// Waits up to `limit` for the child to end; its wait status, if it did.
std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        // Asked before the deadline is checked, so even a zero limit looks once. Success also
        // reaps the child, and its id may then be reused.
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return status;
        if (got < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Process::Process(const std::vector<std::string>& argv, const EnvChanges& env, Stdout stdout_mode) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // The flag is on the open pipe, which the child's standard output shares.
    if (stdout_mode == Stdout::NonBlocking && ::fcntl(out[1], F_SETFL, O_NONBLOCK) != 0)
        throw std::runtime_error("fcntl");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lack the close-on-exec flag, so 0 and 1 survive the exec while the
    // original pipe ends do not.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // nothing of the test leaks in

    // Only argv[0] is compared: velto-mcp started through a launcher such as /bin/sh gets `env` as
    // given.
    const bool runs_velto_mcp = !argv.empty() && argv.front() == binary();
    std::vector<std::string> argv_strings = launched(argv);
    std::vector<std::string> env_strings = environment_with(runs_velto_mcp ? for_velto_mcp(env) : env);
    std::vector<char*> c_argv = c_strings(argv_strings);
    std::vector<char*> c_env = c_strings(env_strings);
    const int rc = ::posix_spawnp(&pid_, c_argv[0], &actions, nullptr, c_argv.data(), c_env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends are closed here by now; holding out[1] would keep reads of its output from
    // ever reaching the end.
    stdin_ = in[1];
    stdout_ = out[0];
    // A constructor that throws gets no destructor call, so the remaining ends are closed by hand.
    if (rc != 0) {
        close_fd(stdin_);
        close_fd(stdout_);
        throw std::runtime_error("could not start " + argv.front());
    }
}

Process::~Process() {
    // End of input lets a child that reads to the end finish by itself, and closing stdout keeps
    // it from blocking on a full pipe.
    close_stdin();
    close_fd(stdout_);
    if (pid_ <= 0) return;
    if (!wait_for(pid_, std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        wait_for(pid_, std::chrono::seconds(5));
    }
}

void Process::write(const std::string& bytes) {
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const ssize_t n = ::write(stdin_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("could not write to the child");
        // A pipe may take only part of the bytes; the loop goes on with the remainder.
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string Process::read_line(std::chrono::milliseconds limit) {
    for (;;) {
        // One read may bring several lines or a fragment. After "a\nb" this call returns "a" and
        // "b" stays for the next.
        const auto lf = buffered_.find('\n');
        if (lf != std::string::npos) {
            std::string line = buffered_.substr(0, lf);
            buffered_.erase(0, lf + 1);
            return line;
        }
        pollfd ready{.fd = stdout_, .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, static_cast<int>(limit.count())) == 0)
            throw std::runtime_error("no line from the child within " + std::to_string(limit.count()) + " ms");
        char chunk[65536];
        const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("the child's output ended without a line");
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string Process::read_rest() {
    // Bytes already read ahead come first, which keeps the output in order.
    std::string rest = std::exchange(buffered_, {});
    char chunk[65536];
    // Zero comes only when every writing end is closed, so this can block as long as the child
    // runs.
    for (ssize_t n; (n = ::read(stdout_, chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        rest.append(chunk, static_cast<std::size_t>(n));
    }
    return rest;
}

bool Process::wait_until_stdout_half_full(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Asked each time: the program may enlarge the pipe once it runs.
        const int capacity = ::fcntl(stdout_, F_GETPIPE_SZ);
        int unread = 0;
        // FIONREAD counts without consuming: with a capacity of 65536, 32768 waiting bytes
        // suffice. Bytes already moved to buffered_ don't count.
        if (capacity > 0 && ::ioctl(stdout_, FIONREAD, &unread) == 0 && unread >= capacity / 2) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int Process::stdout_capacity() const { return ::fcntl(stdout_, F_GETPIPE_SZ); }

void Process::close_stdin() { close_fd(stdin_); }

void Process::close_stdout() { close_fd(stdout_); }

int Process::wait() {
    // Nothing reads stdout during this unlimited wait, so output beyond the pipe's capacity has to
    // be read beforehand.
    close_stdin();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
    return status;
}

std::optional<int> Process::wait_within(std::chrono::milliseconds limit) {
    const std::optional<int> status = wait_for(pid_, limit);
    // On a timeout the id is kept, so the destructor can still end the child.
    if (status) pid_ = -1;
    return status;
}

Session::Session(const std::vector<std::string>& args, const EnvChanges& env)
    : process_([&] {
          std::vector<std::string> argv{binary()};
          argv.insert(argv.end(), args.begin(), args.end());
          return argv;
      }(), env) {}

std::string Session::call(const std::string& request, std::chrono::milliseconds limit) {
    // The next line is taken as the reply, so an earlier unread line would be mistaken for it.
    process_.write(request + "\n");
    return process_.read_line(limit);
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string text = proc_file(static_cast<pid_t>(std::stoi(name)), "stat");
        // "pid (comm) state ppid ...": comm may hold spaces, so read after the last ")".
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        // For "42 (a b) S 7 1" this leaves " S 7 1", giving state S and parent 7.
        std::istringstream fields(text.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent) children.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return children;
}

}  // namespace e2e
