#pragma once
// One `tools/call`: the tool, its arguments, one node request, the result.

#include "json/json.hpp"
#include "node/curl_command.hpp"
#include "node/curl_run.hpp"
#include "node/node_target.hpp"
#include "reply/reply.hpp"
#include "surface/surface.hpp"

namespace velto {

// "workspace" is the older name of "channel": an operation that names only
// one of them gets the other as a copy.
void normalize_channel_alias(Json& operation);

// The payload for a tool's arguments, or the tool error message.
Result<RequestPayload> request_payload(const SurfaceRoute& route, const Json& arguments);

// The reply to a tools/call; a node answer comes back with its body unread,
// to be written into the reply in pieces.
Reply call_tool(Json id, const Json& params, const NodeAccess& node);

}  // namespace velto
