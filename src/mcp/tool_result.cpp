#include "mcp/tool_result.hpp"

#include "mcp/wire_form.hpp"

namespace velto {
namespace {

Json text_content(Json text) { return Json::array({{{"type", "text"}, {"text", std::move(text)}}}); }

// The body read as JSON. A large body already in wire form is passed on as
// that text, which is what reading it into a tree and writing it would give.
// A body that is not one JSON value travels as the string it is.
Json body_value(const std::string& text) {
    if (text.size() >= PRERENDERED_BODY_BYTES) {
        const std::string_view value = trim_json_space(text);
        if (is_wire_form(value)) return prerendered(value);
    }
    std::optional<Json> parsed = parse_json(text);
    return parsed ? std::move(*parsed) : Json(text);
}

}  // namespace

Json tool_response_result(NodeResponse response) {
    Json body = body_value(response.body);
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
