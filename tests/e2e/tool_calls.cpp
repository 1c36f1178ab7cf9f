/*
 * Builds tools/call request lines by joining text, and reads replies back through a JSON parser
 * that throws on malformed or incomplete input.
 */
#include "tool_calls.hpp"

#include <stdexcept>

namespace e2e {

std::string tool_call(const std::string& name, const std::string& arguments) {
    // Both strings go in unescaped, so name must need no JSON escaping and arguments must be valid
    // JSON.
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + name +
           R"(","arguments":)" + arguments + "}}";
}

ToolResult tool_result(const std::string& reply_line) {
    const Json reply = Json::parse(reply_line);
    const Json& result = reply.at("result");
    if (result.at("content").size() != 1) throw std::runtime_error("not one content element: " + reply_line);
    return {
        .text = result.at("content").at(0).at("text").get<std::string>(),
        .structured = result.at("structuredContent"),
        .is_error = result.at("isError").get<bool>(),
    };
}

Json transport_failure() { return {{"status", nullptr}, {"error", "node_transport_failed"}}; }

}  // namespace e2e
