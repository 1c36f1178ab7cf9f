// The router: a message line checked against the JSON-RPC envelope and
// handed by its method to the lifecycle or the tools.

#include "app/router.hpp"

#include "protocol/envelope.hpp"
#include "protocol/lifecycle.hpp"
#include "tools/tool_call.hpp"
#include "tools/tool_list.hpp"

namespace velto {
namespace {

// Whether the line may hold `word`, as a method name would, told from its
// text alone: a method spelled with escapes holds a backslash.
bool may_name(std::string_view line, std::string_view word) {
    return line.find(word) != std::string_view::npos || line.find('\\') != std::string_view::npos;
}

bool is_acceptable_id(const Json& id) { return id.is_number() || id.is_string(); }

const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The members of a valid message; "id" is absent in a notification.
struct Envelope {
    const Json* id;
    const std::string& method;
    const Json* params;
};

std::optional<Envelope> read_envelope(const Json& message) {
    const Json* id = member(message, "id");
    const Json* method = member(message, "method");
    const Json* jsonrpc = member(message, "jsonrpc");
    const bool valid = message.is_object() && jsonrpc != nullptr && *jsonrpc == "2.0" && method != nullptr &&
                       method->is_string() && (id == nullptr || is_acceptable_id(*id));
    if (!valid) return std::nullopt;
    return Envelope{id, method->get_ref<const std::string&>(), member(message, "params")};
}

Reply route_request(Json id, const std::string& method, const Json& params, const NodeAccess& node) {
    if (method == "initialize") return initialize(std::move(id), params);
    Expected<bool, Json> has_meta = check_request_meta(params);
    if (!has_meta) {
        Json reply = std::move(has_meta).error();
        reply["id"] = std::move(id);
        return reply;
    }
    if (method == "tools/list") return tools_list(std::move(id));
    if (method == "ping") return success_reply(std::move(id), complete_result(Json::object()));
    if (method == "tools/call") return call_tool(std::move(id), params, node);
    if (method == "server/discover") return server_discover(std::move(id), *has_meta);
    return error_reply(std::move(id), METHOD_NOT_FOUND, "Method not found");
}

}  // namespace

std::optional<Reply> handle_message(std::string_view line, const NodeAccess& node) {
    std::optional<Json> message = parse_json(line);
    if (!message) return error_reply(nullptr, PARSE_ERROR, "Parse error");
    if (!message->is_object()) return error_reply(nullptr, INVALID_REQUEST, "Invalid Request");

    const std::optional<Envelope> envelope = read_envelope(*message);
    if (!envelope) {
        const Json* id = member(*message, "id");
        return error_reply(id != nullptr ? *id : Json(nullptr), INVALID_REQUEST, "Invalid Request");
    }
    if (envelope->id == nullptr) return std::nullopt;  // notifications are not run

    static const Json no_params = Json::object();
    return route_request(std::move((*message)["id"]), envelope->method,
                         envelope->params != nullptr ? *envelope->params : no_params, node);
}

std::optional<std::string> cancelled_request_id(std::string_view line) {
    // Most lines cannot name the method, not even with escapes: they are not parsed.
    if (!may_name(line, "cancelled")) return std::nullopt;
    const std::optional<Json> message = parse_json(line);
    if (!message) return std::nullopt;
    const std::optional<Envelope> envelope = read_envelope(*message);
    if (!envelope || envelope->id != nullptr || envelope->method != "notifications/cancelled") return std::nullopt;
    const Json* named = envelope->params != nullptr ? member(*envelope->params, "requestId") : nullptr;
    if (named == nullptr) return std::nullopt;
    return to_wire(*named);
}

std::optional<RequestIdentity> request_identity(std::string_view line) {
    const std::optional<Json> message = parse_json(line);
    if (!message) return std::nullopt;
    const std::optional<Envelope> envelope = read_envelope(*message);
    if (!envelope || envelope->id == nullptr) return std::nullopt;
    return RequestIdentity{to_wire(*envelope->id), envelope->method == "tools/call"};
}

bool may_stop_when_cancelled(std::string_view line) {
    return may_name(line, "tools/call");
}

}  // namespace velto
