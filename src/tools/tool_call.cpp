// A `tools/call`: the tool found, its arguments turned into a node request,
// curl run, and the answer or the failure made a tool result.

#include "tools/tool_call.hpp"

#include "protocol/envelope.hpp"
#include "tools/tool_list.hpp"
#include "tools/tool_result.hpp"

#include <algorithm>
#include <new>

namespace velto {
namespace {

std::string_view base_path(std::string_view path) { return path.substr(0, path.find('?')); }

bool is_required(const McpTool& tool, std::string_view name) {
    const Json& schema = input_schema(tool);
    const auto required = schema.find("required");
    if (required == schema.end() || !required->is_array()) return false;
    return std::any_of(required->begin(), required->end(),
                       [&](const Json& entry) { return entry.is_string() && entry.get_ref<const std::string&>() == name; });
}

// A message naming an argument, e.g. "missing `from` argument".
std::string argument_message(std::string_view before, std::string_view name, std::string_view after) {
    std::string message;
    message.append(before).append("`").append(name).append("`").append(after);
    return message;
}

Result<RequestPayload> query_pairs(const McpTool& tool, const Json& arguments) {
    std::vector<QueryPair> pairs;
    for (std::string_view name : tool.args.params) {
        const auto value = arguments.find(name);
        if (value == arguments.end()) {
            if (is_required(tool, name)) return fail(argument_message("missing ", name, " argument"));
            continue;
        }
        if (value->is_string()) {
            pairs.push_back({std::string(name), value->get<std::string>()});
        } else if (value->is_number_integer()) {
            pairs.push_back({std::string(name), to_wire(*value)});
        } else {
            return fail(argument_message("", name, " must be a string or integer"));
        }
    }
    return RequestPayload(std::move(pairs));
}

Json json_body(std::string_view path, const Json& arguments) {
    Json body = arguments;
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

// The reply that carries the node's answer. Making it may run out of memory;
// the answer is gone by the time the caller catches that.
Reply answer_reply(const Json& id, NodeResponse response) {
    const std::uint16_t status = response.status;
    return Reply(tool_reply(id, tool_response_frame(status)), std::move(response),
                 complete_result(tool_error_result(NODE_ANSWER_BEYOND_MEMORY)));
}

}  // namespace

void normalize_channel_alias(Json& operation) {
    if (!operation.is_object()) return;
    const bool has_channel = operation.contains("channel");
    const bool has_workspace = operation.contains("workspace");
    if (has_workspace && !has_channel) operation["channel"] = operation["workspace"];
    if (has_channel && !has_workspace) operation["workspace"] = operation["channel"];
}

Result<RequestPayload> request_payload(const SurfaceRoute& route, const Json& arguments) {
    const McpTool& tool = *route.tool;
    switch (tool.args.kind) {
    case ArgKind::NoArgs:
        if (!arguments.empty()) return fail("this tool takes no arguments");
        return RequestPayload();
    case ArgKind::JsonBody: return RequestPayload(json_body(base_path(route.path), arguments));
    case ArgKind::QueryParams: return query_pairs(tool, arguments);
    }
    return RequestPayload();
}

Reply call_tool(Json id, const Json& params, const NodeAccess& node) {
    const auto name = params.is_object() ? params.find("name") : params.end();
    if (name == params.end() || !name->is_string())
        return error_reply(std::move(id), INVALID_PARAMS, "tools/call needs a tool name");
    const SurfaceRoute* route = find_tool_route(name->get_ref<const std::string&>());
    if (route == nullptr) return error_reply(std::move(id), INVALID_PARAMS, "Unknown tool");

    static const Json no_arguments = Json::object();
    const auto given = params.find("arguments");
    const Json& arguments = given != params.end() ? *given : no_arguments;
    if (!arguments.is_object()) return tool_reply(std::move(id), tool_error_result("tool arguments must be a JSON object"));

    Result<RequestPayload> payload = request_payload(*route, arguments);
    if (!payload) return tool_reply(std::move(id), tool_error_result(payload.error().message));
    Result<PreparedRequest> request = build_curl_command(node.target.endpoint, route->method, base_path(route->path), *payload,
                                                         node.in_flight);
    if (!request) return tool_reply(std::move(id), tool_error_result(request.error().message));

    Result<NodeResponse> response = node.run(node.target, std::move(request->command), node.in_flight);
    request->body_file.reset();  // the body file lives only as long as the request
    if (!response) return tool_reply(std::move(id), tool_error_result(response.error().message));
    try {
        return answer_reply(id, std::move(*response));
    } catch (const std::bad_alloc&) {
        return tool_reply(std::move(id), tool_error_result(NODE_ANSWER_BEYOND_MEMORY));
    }
}

}  // namespace velto
