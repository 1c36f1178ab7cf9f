#pragma once
// `tools/call` request lines and the tool results read back from replies.

#include <nlohmann/json.hpp>

#include <string>

namespace e2e {

using Json = nlohmann::json;

// A `tools/call` line with id 1; `arguments` is JSON text.
std::string tool_call(const std::string& name, const std::string& arguments = "{}");

struct ToolResult {
    std::string text;   // the one content text
    Json structured;    // "structuredContent"
    bool is_error = false;
};

// The tool result in one reply line; throws when the line holds none.
ToolResult tool_result(const std::string& reply_line);

// The structured content of every transport failure.
Json transport_failure();

inline const std::string NODE_UNREACHABLE =
    "could not reach the velto node: check the URL, and that the node is running (operators on a "
    "tunnelled machine: the SSH forward may have expired)";

}  // namespace e2e
