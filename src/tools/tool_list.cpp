// `tools/list`: the tools of the route table with their parsed input
// schemas, rendered once.

#include "tools/tool_list.hpp"

#include "protocol/lifecycle.hpp"
#include "protocol/envelope.hpp"

#include <stdexcept>
#include <vector>

namespace velto {
namespace {

Json parse_schema(std::string_view text) {
    std::optional<Json> schema = parse_json(text);
    if (!schema) throw std::logic_error("static MCP schema is valid JSON");
    return std::move(*schema);
}

// The schemas are constants, so they are parsed on first use and shared.
const std::vector<Json>& parsed_schemas() {
    static const std::vector<Json> schemas = [] {
        std::vector<Json> parsed;
        for (const SurfaceRoute& route : SURFACE)
            parsed.push_back(route.tool ? parse_schema(route.tool->input_schema) : Json());
        return parsed;
    }();
    return schemas;
}

}  // namespace

const Json& input_schema(const McpTool& tool) {
    const auto& schemas = parsed_schemas();
    for (std::size_t row = 0; row < SURFACE.size(); ++row)
        if (SURFACE[row].tool && SURFACE[row].tool->name == tool.name) return schemas[row];
    throw std::logic_error("tool is not in the surface table");
}

Json list_tools() {
    Json tools = Json::array();
    for (const SurfaceRoute& route : SURFACE) {
        if (!route.tool) continue;
        tools.push_back({
            {"name", route.tool->name},
            {"description", route.description},
            {"inputSchema", input_schema(*route.tool)},
        });
    }
    return tools;
}

Json tools_list(Json id) {
    // The result never changes: its wire text is made once and spliced into
    // every reply instead of copying and writing the tree each time.
    static const std::string result = to_wire(complete_result({
        {"tools", list_tools()},
        {"ttlMs", CACHE_TTL_MS},
        {"cacheScope", CACHE_SCOPE},
    }));
    return success_reply(std::move(id), prerendered(result));
}

}  // namespace velto
