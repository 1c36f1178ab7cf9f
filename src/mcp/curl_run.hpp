#pragma once
// Runs curl for one node request and reads its answer.

#include "mcp/curl_command.hpp"
#include "mcp/curl_output.hpp"
#include "mcp/result.hpp"
#include "mcp/startup.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

struct NodeResponse {
    std::uint16_t status;
    NodeBody body;
};

inline constexpr std::string_view NODE_UNREACHABLE =
    "could not reach the velto node: check the URL, and that the node is running (operators on a "
    "tunnelled machine: the SSH forward may have expired)";

inline constexpr std::string_view NODE_ANSWER_TOO_LARGE = "the velto node's answer is larger than 256 MiB";
static_assert(MAX_NODE_ANSWER_BYTES == std::size_t{256} << 20, "the message names the bound");
inline constexpr std::string_view NODE_ANSWER_BEYOND_MEMORY =
    "the velto node's answer does not fit in the memory velto-mcp may use: ask the node for less, for example "
    "with a smaller limit or a narrower query";

// Starts curl without a shell, gives it the credentials on its stdin only,
// and turns its output into a response or a transport failure message.
Result<NodeResponse> run_curl(const NodeTarget& target, CurlCommand command);

// The config text for curl's stdin: empty, or the one credentials line.
std::string curl_config_text(const NodeTarget& target);

// Splits curl's whole output (body, line feed, status code) into a response.
Result<NodeResponse> parse_curl_output(std::string output);

// The status text after the last line feed: white space trimmed, an optional
// "+", then decimal digits up to 65535.
std::optional<std::uint16_t> parse_http_status(std::string_view text);

}  // namespace velto
