#pragma once
// Large /api/log bodies for benchmarks, built once at start-up.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velto_node {

// How a JSON log page is written, as nodes built on different libraries write it.
enum class LogLayout {
    Wire,      // compact, keys in ascending byte order: what velto-mcp writes itself
    Unsorted,  // compact, keys in the order the node made them
    Spaced,    // ", " and ": " between items, keys unsorted, "/" written as \u002f
    Indented,  // two spaces per level, keys unsorted
};

std::optional<LogLayout> parse_log_layout(std::string_view name);

// A log page shaped like the normal one, padded with chained entries until the
// document is at least `min_bytes` long.
std::string build_json_log_page(std::size_t min_bytes, LogLayout layout = LogLayout::Wire);

// Exactly `bytes` bytes of log-like ASCII lines.
std::string build_plain_log(std::size_t bytes);

}  // namespace velto_node
