#pragma once

#include "json/json.hpp"
#include "surface/surface.hpp"

namespace velto {

// The parsed input schema of a tool row, read once and kept.
const Json& input_schema(const McpTool& tool);

// One entry per tool row, in table order.
Json list_tools();

Json tools_list(Json id);

}  // namespace velto
