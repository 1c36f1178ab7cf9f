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
Result<RequestPayload> request_payload(const SurfaceRoute& route, Json arguments);

// A tools/call made ready from its message: all it needs of the message's
// tree is taken out of it, so that the tree can go before the node answers.
struct ReadyCall {
    Json id;
    const SurfaceRoute* route;
    RequestPayload payload;
};

// The call made ready, its arguments moved out of `params`; or its reply
// when it goes no further (no such tool, bad arguments).
Expected<ReadyCall, Reply> ready_tool_call(Json id, Json& params);

// The reply to a ready call; a node answer comes back with its body unread,
// to be written into the reply in pieces. The payload's tree is gone before
// curl runs. Once the node is asked, `if_beyond_memory` holds the reply for an
// answer that does not fit, for when std::bad_alloc reaches the thread's edge.
Reply run_tool_call(ReadyCall call, const NodeAccess& node, ReplyIfBeyondMemory& if_beyond_memory);

// Both, for a caller that holds nothing else of the message; running out of
// memory goes on as std::bad_alloc.
Reply call_tool(Json id, Json params, const NodeAccess& node);

}  // namespace velto
