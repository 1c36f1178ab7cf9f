#pragma once
// The MCP tool result for a node answer or for a failure on the way to it.

#include "mcp/curl_run.hpp"
#include "mcp/json.hpp"

#include <string_view>

namespace velto {

inline constexpr std::string_view TRANSPORT_FAILED = "node_transport_failed";

Json tool_response_result(NodeResponse response);
Json tool_error_result(std::string_view message);

}  // namespace velto
