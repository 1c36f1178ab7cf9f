#pragma once
// Runs curl for one node request and reads its answer.

#include "node/curl_command.hpp"
#include "node/curl_output.hpp"
#include "node/node_response.hpp"
#include "node/node_target.hpp"
#include "platform/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

inline constexpr std::string_view NODE_UNREACHABLE =
    "could not reach the velto node: check the URL, and that the node is running (operators on a "
    "tunnelled machine: the SSH forward may have expired)";

// Starts curl without a shell, recorded in `in_flight`, gives it the
// credentials on its stdin only, and turns its output into a response or a
// transport failure message. Throws std::bad_alloc when the answer does not
// fit in its shares of memory; curl is then stopped and reaped.
Result<NodeResponse> run_curl(const NodeTarget& target, CurlCommand command, InFlightCall& in_flight);

// How a call reaches curl; tests and fuzzers put an in-process fake here.
using CurlRunner = std::function<Result<NodeResponse>(const NodeTarget&, CurlCommand, InFlightCall&)>;

// What a tool call needs to reach the node: where it is, how curl is run,
// and the record of the call in flight that ending on a signal cleans up.
struct NodeAccess {
    const NodeTarget& target;
    InFlightCall& in_flight;
    CurlRunner run = run_curl;
};

// The config text for curl's stdin: empty, or the one credentials line.
std::string curl_config_text(const NodeTarget& target);

// Splits curl's whole output (body, line feed, status code) into a response.
Result<NodeResponse> parse_curl_output(std::string output);

// The status text after the last line feed: white space trimmed, an optional
// "+", then decimal digits up to 65535.
std::optional<std::uint16_t> parse_http_status(std::string_view text);

}  // namespace velto
