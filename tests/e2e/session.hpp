#pragma once
// A program kept running while a test talks to it line by line: velto-mcp
// answering one request at a time, or the stand-in node.

#include "harness.hpp"

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// Environment changes: set (value) or unset (nullopt).

// A child with pipes on its stdin and stdout, its stderr on /dev/null, and no
// other descriptor of the test process. Found through PATH when argv[0] has
// no "/". Going out of scope closes its stdin and reaps it (killing it when it
// does not end within a few seconds).
class Process {
public:
    // A non-blocking standard output is what some clients hand their servers.
    enum class Stdout { Blocking, NonBlocking };
    Process(const std::vector<std::string>& argv, const EnvChanges& env, Stdout stdout_mode = Stdout::Blocking);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    void write(const std::string& bytes);
    // The next stdout line without its line feed; throws at end of output or
    // after `limit` without one.
    std::string read_line(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Everything left on stdout.
    std::string read_rest();
    // Whether the stdout pipe is at least half full, unread, within `limit`.
    bool wait_until_stdout_half_full(std::chrono::milliseconds limit);
    // The bytes the stdout pipe holds, as the child may have set it.
    int stdout_capacity() const;
    void close_stdin();
    // Closes the test's end of the child's stdout: nobody reads it any more.
    void close_stdout();
    // Closes stdin and waits; the raw wait status.
    int wait();
    // The raw wait status if the child ends within `limit`; stdin stays as it is.
    std::optional<int> wait_within(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string buffered_;
};

// velto-mcp started with `args` and `env`, ready for requests.
class Session {
public:
    Session(const std::vector<std::string>& args, const EnvChanges& env);
    pid_t pid() const { return process_.pid(); }
    // Sends one request line and returns the reply line.
    std::string call(const std::string& request, std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    Process process_;
};

// The raw wait status of the child `pid` if it ends within `limit`.
std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit);

// The processes whose parent is `parent`, zombies included.
std::vector<pid_t> children_of(pid_t parent);

}  // namespace e2e
