#pragma once
// The MCP tool result for a node answer or for a failure on the way to it.

#include "mcp/curl_run.hpp"
#include "mcp/json.hpp"

#include <cstddef>
#include <string_view>

namespace velto {

inline constexpr std::string_view TRANSPORT_FAILED = "node_transport_failed";

// From this size on, a body already in wire form is carried pre-rendered
// (see `prerendered`) rather than as a tree; the reply text is the same.
inline constexpr std::size_t PRERENDERED_BODY_BYTES = 64 * 1024;

Json tool_response_result(NodeResponse response);
Json tool_error_result(std::string_view message);

}  // namespace velto
