#pragma once
// The JSON-RPC envelope: parsing a message, routing it, and the reply shapes.

#include "mcp/cancellation.hpp"
#include "mcp/json.hpp"
#include "mcp/reply.hpp"
#include "mcp/tool_call.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velto {

inline constexpr int PARSE_ERROR = -32700;
inline constexpr int INVALID_REQUEST = -32600;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;
inline constexpr int UNSUPPORTED_PROTOCOL_VERSION = -32022;

Json server_info();
Json error_reply(Json id, int code, std::string_view message, std::optional<Json> data = std::nullopt);
Json success_reply(Json id, Json result);
// Marks a result complete and names the server in its "_meta".
Json complete_result(Json result);

// The reply to one message line, or nothing for a notification. Never fails:
// every defect of the message becomes an error reply.
std::optional<Reply> handle_message(std::string_view line, const NodeTarget& target,
                                    const CurlRunner& run = run_curl);

// What the message loop learns of a line, read ahead, to act on a
// cancellation when it is read. Ids are compared in their wire form.

// For a `notifications/cancelled` notification, the id its "requestId" names.
std::optional<std::string> cancelled_request_id(std::string_view line);

// For a valid request (not a notification), its id; only a tools/call stops
// when cancelled while it runs.
std::optional<RequestIdentity> request_identity(std::string_view line);

}  // namespace velto
