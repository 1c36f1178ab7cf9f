// A `tools/call`: the tool found, its arguments turned into a node request,
// curl run, and the answer or the failure made a tool result.

#include "tools/tool_call.hpp"

#include "protocol/envelope.hpp"
#include "tools/tool_list.hpp"
#include "tools/tool_result.hpp"

#include <algorithm>

namespace velto {
namespace {

// Without a '?', find gives npos and substr returns the whole path; "/api/log?from=N" becomes
// "/api/log". The result is a view into the argument's characters.
std::string_view base_path(std::string_view path) { return path.substr(0, path.find('?')); }

// A schema without a `required` array makes every argument optional.
bool is_required(const McpTool& tool, std::string_view name) {
    const Json& schema = input_schema(tool);
    const auto required = schema.find("required");
    if (required == schema.end() || !required->is_array()) return false;
    // The is_string test guards get_ref, which throws on a value of another type.
    return std::any_of(required->begin(), required->end(),
                       [&](const Json& entry) { return entry.is_string() && entry.get_ref<const std::string&>() == name; });
}

// A message naming an argument, e.g. "missing `from` argument".
std::string argument_message(std::string_view before, std::string_view name, std::string_view after) {
    std::string message;
    message.append(before).append("`").append(name).append("`").append(after);
    return message;
}

// The values are moved out of `arguments`, which is not needed again.
Result<RequestPayload> query_pairs(const McpTool& tool, Json& arguments) {
    std::vector<QueryPair> pairs;
    for (std::string_view name : tool.args.params) {
        const auto value = arguments.find(name);
        if (value == arguments.end()) {
            if (is_required(tool, name)) return fail(argument_message("missing ", name, " argument"));
            continue;
        }
        if (value->is_string()) {
            pairs.push_back({std::string(name), std::move(value->get_ref<std::string&>())});
        } else if (value->is_number_integer()) {
            pairs.push_back({std::string(name), to_wire(*value)});
        } else {
            return fail(argument_message("", name, " must be a string or integer"));
        }
    }
    return RequestPayload(std::move(pairs));
}

Json json_body(std::string_view path, Json arguments) {
    Json body = std::move(arguments);
    if (path == "/api/submit") {
        normalize_channel_alias(body);
    } else if (path == "/api/submit-batch") {
        const auto ops = body.find("ops");
        if (ops != body.end() && ops->is_array())
            for (Json& op : *ops) normalize_channel_alias(op);
    }
    return body;
}

Json tool_reply(Json id, Json result) { return success_reply(std::move(id), complete_result(std::move(result))); }

// The reply that carries the node's answer.
Reply answer_reply(Json id, NodeResponse response) {
    const std::uint16_t status = response.status;
    return Reply(tool_reply(std::move(id), tool_response_frame(status)), std::move(response));
}

// Once the node is asked, running out of memory means that its answer does
// not fit: the call is answered so, and the session goes on.
ReplyIfBeyondMemory answer_beyond_memory(Json id) {
    return [id = std::move(id)] { return text_reply(to_wire(tool_reply(id, tool_error_result(NODE_ANSWER_BEYOND_MEMORY)))); };
}

}  // namespace

void normalize_channel_alias(Json& operation) {
    if (!operation.is_object()) return;
    const bool has_channel = operation.contains("channel");
    const bool has_workspace = operation.contains("workspace");
    // The copy is its wire form, not a second tree: a tree's size is counted
    // as it is read, and a copy made later would go beyond that count.
    if (has_workspace && !has_channel) operation["channel"] = prerendered(to_wire(operation["workspace"]));
    if (has_channel && !has_workspace) operation["workspace"] = prerendered(to_wire(operation["channel"]));
}

Result<RequestPayload> request_payload(const SurfaceRoute& route, Json arguments) {
    const McpTool& tool = *route.tool;
    switch (tool.args.kind) {
    case ArgKind::NoArgs:
        if (!arguments.empty()) return fail("this tool takes no arguments");
        return RequestPayload();
    case ArgKind::JsonBody: return RequestPayload(json_body(base_path(route.path), std::move(arguments)));
    case ArgKind::QueryParams: return query_pairs(tool, arguments);
    }
    return RequestPayload();
}

Expected<ReadyCall, Reply> ready_tool_call(Json id, Json& params) {
    const auto name = params.is_object() ? params.find("name") : params.end();
    if (name == params.end() || !name->is_string())
        return Unexpected(Reply(error_reply(std::move(id), INVALID_PARAMS, "tools/call needs a tool name")));
    const SurfaceRoute* route = find_tool_route(name->get_ref<const std::string&>());
    if (route == nullptr) return Unexpected(Reply(error_reply(std::move(id), INVALID_PARAMS, "Unknown tool")));

    const auto given = params.find("arguments");
    Json arguments = given != params.end() ? std::move(*given) : Json::object();
    if (!arguments.is_object())
        return Unexpected(Reply(tool_reply(std::move(id), tool_error_result("tool arguments must be a JSON object"))));
    Result<RequestPayload> payload = request_payload(*route, std::move(arguments));
    if (!payload) return Unexpected(Reply(tool_reply(std::move(id), tool_error_result(payload.error().message))));
    return ReadyCall{std::move(id), route, std::move(*payload)};
}

Reply run_tool_call(ReadyCall call, const NodeAccess& node, ReplyIfBeyondMemory& if_beyond_memory) {
    Result<PreparedRequest> request = build_curl_command(node.target.endpoint, call.route->method,
                                                         base_path(call.route->path), call.payload, node.in_flight);
    call.payload = RequestPayload();  // in the body file or curl's arguments now, and gone before the answer comes
    if (!request) return tool_reply(std::move(call.id), tool_error_result(request.error().message));

    if_beyond_memory = answer_beyond_memory(call.id);
    Result<NodeResponse> response = node.run(node.target, std::move(request->command), node.in_flight);
    request->body_file.reset();  // the body file lives only as long as the request
    if (!response) return tool_reply(std::move(call.id), tool_error_result(response.error().message));
    return answer_reply(std::move(call.id), std::move(*response));
}

Reply call_tool(Json id, Json params, const NodeAccess& node) {
    Expected<ReadyCall, Reply> call = ready_tool_call(std::move(id), params);
    if (!call) return std::move(call).error();
    params = Json();
    ReplyIfBeyondMemory unused;
    return run_tool_call(std::move(*call), node, unused);
}

}  // namespace velto
