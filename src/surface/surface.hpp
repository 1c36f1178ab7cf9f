#pragma once
// The node routes this program knows, and the eleven of them offered as MCP tools.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace velto {

enum class ArgKind { NoArgs, JsonBody, QueryParams };

// How a tool call's arguments travel to the node. `params` is only set for
// QueryParams: the query parameter names in the order they are sent.
struct RouteArgs {
    ArgKind kind;
    std::span<const std::string_view> params = {};
};

struct McpTool {
    RouteArgs args;
    std::string_view name;
    std::string_view input_schema;  // JSON Schema text
};

struct SurfaceRoute {
    std::optional<McpTool> tool;
    std::string_view method;  // "GET" or "POST"
    std::string_view path;    // may carry a sample query after '?'
    std::string_view description;
};

inline constexpr std::size_t SURFACE_ROWS = 24;
extern const std::array<SurfaceRoute, SURFACE_ROWS> SURFACE;

// The first row whose tool has exactly this name; rows without a tool never match.
const SurfaceRoute* find_tool_route(std::string_view name) noexcept;

}  // namespace velto
