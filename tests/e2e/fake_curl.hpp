#pragma once
// Drives the fake `curl` (tests/fake_curl): a private directory for its
// records and script, the environment that puts it first on PATH, and the
// records of its runs read back.

#include "harness.hpp"

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// What one run of the fake curl recorded.
struct CurlRun {
    std::vector<std::string> argv;          // without argv[0]
    std::vector<std::string> env;           // "NAME=value" entries
    std::vector<std::string> fds;           // "N -> target" lines
    std::optional<std::string> body;        // copy of the "--data-binary @file"
    std::optional<std::string> body_mode;   // its permission bits in octal
    std::optional<std::string> stdin_text;  // absent when stdin was skipped
    // The signals it started with ignored and blocked, as masks with bit
    // (signal number - 1) set; absent when not recorded.
    std::optional<std::uint64_t> ignored_signals;
    std::optional<std::uint64_t> blocked_signals;
    // The child that holds its stdout open, once started.
    std::optional<pid_t> stdout_holder;
};

// The directory holding the fake `curl`, from FAKE_CURL_BIN_DIR.
std::string fake_curl_bin_dir();

class FakeCurl {
public:
    // The environment changes that make velto-mcp run this fake:
    // PATH = the fake's directory only, FAKE_CURL_DIR = this record directory.
    std::map<std::string, std::optional<std::string>> env() const;

    // Script of the next runs; unset parts keep the fake's defaults.
    void output(const std::string& bytes) const { dir_.write("output", bytes); }
    void standard_error(const std::string& bytes) const { dir_.write("stderr", bytes); }
    void exit_status(int status) const { dir_.write("exit", std::to_string(status)); }
    void die_by_signal(int signal) const { dir_.write("signal", std::to_string(signal)); }
    void skip_stdin() const { dir_.write("skip_stdin", ""); }
    void sleep_after_output(int ms) const { dir_.write("sleep_ms", std::to_string(ms)); }
    void hold_stdout_after_exit(int ms) const { dir_.write("hold_stdout_ms", std::to_string(ms)); }

    // Every recorded run, in order.
    std::vector<CurlRun> runs() const;

private:
    TempDir dir_;
};

}  // namespace e2e
