#pragma once
// `tools/list`: one entry per tool of the route table, with its input schema.

#include "json/json.hpp"
#include "surface/surface.hpp"

namespace velto {

// The parsed input schema of a tool row, read once and kept.
const Json& input_schema(const McpTool& tool);

// One entry per tool row, in table order.
Json list_tools();

Json tools_list(Json id);

}  // namespace velto
