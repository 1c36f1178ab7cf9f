// Tool results: a node answer as content and structured content, or a
// transport failure.

#include "tools/tool_result.hpp"

#include "reply/reply.hpp"

namespace velto {
namespace {

Json text_content(Json text) { return Json::array({{{"type", "text"}, {"text", std::move(text)}}}); }

Json response_result(std::uint16_t status, Json text, Json body) {
    const bool success = status >= 200 && status <= 299;
    return {
        {"content", text_content(std::move(text))},
        {"structuredContent", {{"status", status}, {"body", std::move(body)}}},
        {"isError", !success},
    };
}

}  // namespace

Json tool_response_result(NodeResponse response) {
    // A body that is not one JSON value travels as the string it is.
    const std::string_view text = response.body.text();
    std::optional<Json> parsed = parse_json(text);
    Json body = parsed ? std::move(*parsed) : Json(text);
    return response_result(response.status, Json(text), std::move(body));
}

Json tool_response_frame(std::uint16_t status) {
    return response_result(status, prerendered({&BODY_TEXT_STAND_IN, 1}), prerendered({&BODY_VALUE_STAND_IN, 1}));
}

Json tool_error_result(std::string_view message) {
    return {
        {"content", text_content(message)},
        {"structuredContent", {{"status", nullptr}, {"error", TRANSPORT_FAILED}}},
        {"isError", true},
    };
}

}  // namespace velto
