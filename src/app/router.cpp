// The router: a message line checked against the JSON-RPC envelope and
// handed by its method to the lifecycle or the tools.

#include "app/router.hpp"

#include "protocol/envelope.hpp"
#include "protocol/envelope_look.hpp"
#include "protocol/lifecycle.hpp"
#include "tools/tool_call.hpp"
#include "tools/tool_list.hpp"

#include <variant>

namespace velto {
namespace {

// Whether the line may hold `word`, as a method name would, told from its
// text alone: a method spelled with escapes holds a backslash.
bool may_name(std::string_view line, std::string_view word) {
    return line.find(word) != std::string_view::npos || line.find('\\') != std::string_view::npos;
}

// Both the message loop's questions about a line and its real handling go through read_envelope,
// so a line counts as a request or a notification by the same test everywhere. handle_message
// parses the line, has the envelope checked and passes a request to route_request; the two lookups
// after it parse the line themselves and end in a wire-form id. An Envelope only refers into the
// parsed message, which must outlive it.
bool is_acceptable_id(const Json& id) { return id.is_number() || id.is_string(); }

Json* member(Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The members of a valid message; "id" is absent in a notification.
struct Envelope {
    Json* id;
    const std::string& method;
    Json* params;
};

std::optional<Envelope> read_envelope(Json& message) {
    Json* id = member(message, "id");
    const Json* method = member(message, "method");
    const Json* jsonrpc = member(message, "jsonrpc");
    const bool valid = message.is_object() && jsonrpc != nullptr && *jsonrpc == "2.0" && method != nullptr &&
                       method->is_string() && (id == nullptr || is_acceptable_id(*id));
    if (!valid) return std::nullopt;
    return Envelope{id, method->get_ref<const std::string&>(), member(message, "params")};
}

// A reply, or a tool call that runs once the message's tree is gone.
using Routed = std::variant<Reply, ReadyCall>;

Routed route_request(Json id, const std::string& method, Json& params) {
    if (method == "initialize") return initialize(std::move(id), params);
    Expected<bool, Json> has_meta = check_request_meta(params);
    if (!has_meta) {
        Json reply = std::move(has_meta).error();
        reply["id"] = std::move(id);
        return reply;
    }
    if (method == "tools/list") return tools_list(std::move(id));
    if (method == "ping") return success_reply(std::move(id), complete_result(Json::object()));
    if (method == "tools/call") {
        Expected<ReadyCall, Reply> call = ready_tool_call(std::move(id), params);
        if (!call) return std::move(call).error();
        return std::move(*call);
    }
    if (method == "server/discover") return server_discover(std::move(id), *has_meta);
    return error_reply(std::move(id), METHOD_NOT_FOUND, "Method not found");
}

}  // namespace

std::optional<Reply> handle_message(std::string_view line, const NodeAccess& node,
                                    ReplyIfBeyondMemory& if_beyond_memory) {
    std::optional<Json> message = parse_json(line);
    if (!message) return error_reply(nullptr, PARSE_ERROR, "Parse error");
    if (!message->is_object()) return error_reply(nullptr, INVALID_REQUEST, "Invalid Request");

    const std::optional<Envelope> envelope = read_envelope(*message);
    if (!envelope) {
        const Json* id = member(*message, "id");
        return error_reply(id != nullptr ? *id : Json(nullptr), INVALID_REQUEST, "Invalid Request");
    }
    if (envelope->id == nullptr) return std::nullopt;  // notifications are not run

    Json no_params = Json::object();
    Routed routed = route_request(std::move(*envelope->id), envelope->method,
                                  envelope->params != nullptr ? *envelope->params : no_params);
    // Taking a tree apart allocates, and cannot fail and go on: the tree
    // goes before the node's answer takes its room.
    message.reset();
    if (ReadyCall* call = std::get_if<ReadyCall>(&routed)) return run_tool_call(std::move(*call), node, if_beyond_memory);
    return std::move(std::get<Reply>(routed));
}

bool may_cancel(std::string_view line) { return may_name(line, "cancelled"); }

LineLook look_at_line(std::string_view line) {
    std::optional<EnvelopeLook> look = look_at_envelope(line);
    if (!look || !look->valid) return {};
    if (look->has_id) return {std::nullopt, RequestIdentity{std::move(look->id), look->is_call}};
    if (look->is_cancellation) return {std::move(look->request_id), std::nullopt};
    return {};
}

std::optional<std::string> cancelled_request_id(std::string_view line) {
    // Most lines cannot name the method, not even with escapes: they are not read.
    return may_cancel(line) ? look_at_line(line).cancels : std::nullopt;
}

std::optional<RequestIdentity> request_identity(std::string_view line) { return look_at_line(line).request; }

bool may_stop_when_cancelled(std::string_view line) {
    return may_name(line, "tools/call");
}

}  // namespace velto
