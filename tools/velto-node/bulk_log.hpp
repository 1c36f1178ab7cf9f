#pragma once
// Large /api/log bodies for benchmarks, built once at start-up.

#include <cstddef>
#include <string>

namespace velto_node {

// A log page shaped like the normal one, padded with chained entries until the
// document is at least `min_bytes` long.
std::string build_json_log_page(std::size_t min_bytes);

// Exactly `bytes` bytes of log-like ASCII lines.
std::string build_plain_log(std::size_t bytes);

}  // namespace velto_node
