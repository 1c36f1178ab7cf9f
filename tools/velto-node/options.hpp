#pragma once
// The command line of velto-node.

#include "bulk_log.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velto_node {

struct Options {
    int port = 0;  // 0: an ephemeral port
    std::optional<std::string> auth_file;
    std::chrono::milliseconds latency{0};
    std::size_t log_body_bytes = 0;
    LogLayout log_body_layout = LogLayout::Wire;
    std::size_t plain_body_bytes = 0;
    bool exit_on_stdin_eof = false;
    bool help = false;
};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws UsageError with a one-line reason.
Options parse_options(const std::vector<std::string>& args);

extern const char* const USAGE;

}  // namespace velto_node
