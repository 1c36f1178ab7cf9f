#pragma once
// Child processes for the benchmarks: spawned without a shell, their stdin and
// stdout on pipes, and reaped with wait4 so their peak memory can be read.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// Microseconds between two instants.
double micros(Clock::time_point from, Clock::time_point to);

class Child {
public:
    // Starts `argv[0]` from PATH; stderr goes to /dev/null unless `keep_stderr`.
    explicit Child(const std::vector<std::string>& argv, bool keep_stderr = false);
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    void write(std::string_view text);
    void close_stdin();
    // Reads until a line feed has arrived; returns the bytes of that line, the
    // line feed included. Bytes after it are kept for the next call.
    std::size_t read_line();
    // Reads to end of file and returns the number of bytes read.
    std::size_t read_to_end();
    // The text of the last line read by read_line (only kept when asked for).
    const std::string& last_line() const { return last_line_; }
    void keep_lines(bool keep) { keep_lines_ = keep; }

    // The peak resident set of this process alone so far, in KiB (VmHWM). Unlike
    // wait4's figure, it leaves out the children (velto-mcp's curl runs).
    long own_peak_rss_kib() const;
    // Closes the pipes, waits, and returns the peak resident set in KiB of the
    // process and its waited-for children (wait4's ru_maxrss).
    long wait_peak_rss_kib();
    int exit_status() const { return exit_status_; }

private:
    std::size_t fill();
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    std::vector<char> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool keep_lines_ = false;
    std::string last_line_;
    int exit_status_ = -1;
};

}  // namespace bench
