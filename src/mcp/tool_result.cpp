#include "mcp/tool_result.hpp"

namespace velto {
namespace {

Json text_content(Json text) { return Json::array({{{"type", "text"}, {"text", std::move(text)}}}); }

}  // namespace

Json tool_response_result(NodeResponse response) {
    // A body that is not one JSON value travels as the string it is.
    std::optional<Json> parsed = parse_json(response.body);
    Json body = parsed ? std::move(*parsed) : Json(response.body);
    const bool success = response.status >= 200 && response.status <= 299;
    return {
        {"content", text_content(std::move(response.body))},
        {"structuredContent", {{"status", response.status}, {"body", std::move(body)}}},
        {"isError", !success},
    };
}

Json tool_error_result(std::string_view message) {
    return {
        {"content", text_content(message)},
        {"structuredContent", {{"status", nullptr}, {"error", TRANSPORT_FAILED}}},
        {"isError", true},
    };
}

}  // namespace velto
