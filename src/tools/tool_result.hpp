#pragma once
// The MCP tool result for a node answer or for a failure on the way to it.

#include "json/json.hpp"
#include "node/node_response.hpp"

#include <cstdint>
#include <string_view>

namespace velto {

inline constexpr std::string_view TRANSPORT_FAILED = "node_transport_failed";

// The tool result of a node answer as a tree: "content" holds the body's
// text, "structuredContent" the body read as JSON, or as that text when it
// is not one JSON value.
Json tool_response_result(NodeResponse response);
Json tool_error_result(std::string_view message);

// The same result with stand-ins where the text and the body value go
// (BODY_TEXT_STAND_IN, BODY_VALUE_STAND_IN). A reply is framed with it and
// the body written into it in pieces (node_reply).
Json tool_response_frame(std::uint16_t status);

}  // namespace velto
