/*
 * Checks the route table `SURFACE` row by row, and the JSON input schemas its tool rows carry,
 * against expectations written out here. Tool rows are matched to `TOOL_NAMES` by position, so the
 * two must stay in step. A row without a tool holds an empty optional, which is why each loop that
 * reads a schema or arguments skips it first. The tests only read the table, so they can run in
 * any order.
 */
#include "surface/surface.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velto {
namespace {

// Index i here must name row i of `SURFACE`, so a new tool goes in at the same place in both, and
// the row counts in the tests change with it.
constexpr std::array<std::string_view, 11> TOOL_NAMES{
    "velto_submit",  "velto_submit_batch", "velto_view",    "velto_appeal",
    "velto_log",     "velto_workspace",    "velto_workspace_archive",
    "velto_reviews", "velto_schema",       "velto_search",  "velto_profile",
};

// Throws instead of returning null, so a missing tool ends the test with its name rather than with
// a null dereference.
const McpTool& tool_named(std::string_view name) {
    const SurfaceRoute* row = find_tool_route(name);
    if (row == nullptr || !row->tool) {
        throw std::runtime_error("no tool " + std::string(name));
    }
    return *row->tool;
}

TEST(Surface, ToolsAreTheFirstElevenRowsInOrder) {
    ASSERT_EQ(SURFACE.size(), 24U);
    for (std::size_t i = 0; i < SURFACE.size(); ++i) {
        SCOPED_TRACE(SURFACE[i].path);
        // Rows 0 to 10 must carry a tool and rows 11 to 23 must not.
        if (i < TOOL_NAMES.size()) {
            ASSERT_TRUE(SURFACE[i].tool.has_value());
            EXPECT_EQ(SURFACE[i].tool->name, TOOL_NAMES[i]);
        } else {
            EXPECT_FALSE(SURFACE[i].tool.has_value());
        }
    }
}

TEST(Surface, RowsAreWellFormed) {
    for (const SurfaceRoute& row : SURFACE) {
        SCOPED_TRACE(row.path);
        EXPECT_TRUE(row.method == "GET" || row.method == "POST");
        EXPECT_TRUE(row.path.starts_with('/'));
        // Descriptions are single lines, with no seams left by line wrapping.
        EXPECT_FALSE(row.description.empty());
        EXPECT_EQ(row.description.find('\n'), std::string_view::npos);
        // Two spaces are what a literal ending in a space leaves when the next one starts with a
        // space.
        EXPECT_EQ(row.description.find("  "), std::string_view::npos);
        EXPECT_FALSE(row.description.starts_with(' ') || row.description.ends_with(' '));
        if (!row.tool) {
            continue;
        }
        const RouteArgs& args = row.tool->args;
        EXPECT_EQ(row.method, args.kind == ArgKind::JsonBody ? "POST" : "GET");
        // Comparing two booleans checks both directions: a query tool lists at least one
        // parameter, and the other kinds list none.
        EXPECT_EQ(args.params.empty(), args.kind != ArgKind::QueryParams);
    }
}

TEST(Surface, SchemasAreClosedObjectsWhoseQueryParamsMatchTheirProperties) {
    for (const SurfaceRoute& row : SURFACE) {
        if (!row.tool) {
            continue;
        }
        SCOPED_TRACE(row.tool->name);
        // The ordered parser keeps members as the text has them. The default one would sort
        // `reviewer`, `limit`, `offset` into `limit`, `offset`, `reviewer`, and the
        // order-sensitive comparison below would fail.
        const auto schema = nlohmann::ordered_json::parse(row.tool->input_schema);
        ASSERT_TRUE(schema.is_object());
        EXPECT_EQ(schema.at("type"), "object");
        EXPECT_EQ(schema.at("additionalProperties"), false);
        if (row.tool->args.kind != ArgKind::QueryParams) {
            continue;
        }
        std::vector<std::string> properties;
        for (const auto& [name, property] : schema.at("properties").items()) {
            properties.push_back(name);
        }
        const std::vector<std::string> params(row.tool->args.params.begin(),
                                              row.tool->args.params.end());
        EXPECT_EQ(params, properties);
    }
}

// Model providers refuse a tool (or the whole request) whose input schema
// composes at its top level; nested composition, as in the batch items, is fine.
TEST(Surface, SchemasHaveNoTopLevelCompositionThatProvidersRefuse) {
    // Counted so that the test cannot pass by finding no tools to look at.
    std::size_t tools = 0;
    for (const SurfaceRoute& row : SURFACE) {
        if (!row.tool) {
            continue;
        }
        ++tools;
        SCOPED_TRACE(row.tool->name);
        const auto schema = nlohmann::json::parse(row.tool->input_schema);
        EXPECT_EQ(schema.at("type"), "object");
        for (const char* keyword : {"anyOf", "oneOf", "allOf", "not", "if", "then", "else"}) {
            EXPECT_FALSE(schema.contains(keyword)) << keyword;
        }
    }
    EXPECT_EQ(tools, TOOL_NAMES.size());
}

TEST(Surface, FindToolRouteMatchesExactNamesOnly) {
    for (std::size_t i = 0; i < TOOL_NAMES.size(); ++i) {
        // Compares addresses: the lookup must return the row in the table itself.
        EXPECT_EQ(find_tool_route(TOOL_NAMES[i]), &SURFACE[i]) << TOOL_NAMES[i];
    }
    for (std::string_view miss :
         {"velto_SUBMIT", "", "/api/submit", "velto_submi", "velto_submit "}) {
        EXPECT_EQ(find_tool_route(miss), nullptr) << '"' << miss << '"';
    }
    // The length of 10 keeps the NUL after the nine letters in the view; without it the view would
    // end at the NUL and match.
    EXPECT_EQ(find_tool_route(std::string_view("velto_log\0", 10)), nullptr);
}

TEST(Surface, SchemaDetails) {
    // `dump` writes keys sorted, so the order inside the schema text does not matter.
    EXPECT_EQ(nlohmann::json::parse(tool_named("velto_schema").input_schema).dump(),
              R"({"additionalProperties":false,"type":"object"})");

    // The batch items leave the signed parts undescribed; the single submit describes them.
    const auto batch = nlohmann::json::parse(tool_named("velto_submit_batch").input_schema);
    const auto& item = batch.at(nlohmann::json::json_pointer("/properties/ops/items/properties"));
    const auto single =
        nlohmann::json::parse(tool_named("velto_submit").input_schema).at("properties");
    for (const char* name : {"payload_hex", "key_id", "signature_hex"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(item.at(name).contains("description"));
        EXPECT_TRUE(single.at(name).contains("description"));
    }

    struct Limit {
        std::string_view tool;
        int maximum;
    };
    for (const Limit& limit : {Limit{"velto_view", 1000}, Limit{"velto_reviews", 1000},
                               Limit{"velto_search", 200}}) {
        SCOPED_TRACE(limit.tool);
        const auto schema = nlohmann::json::parse(tool_named(limit.tool).input_schema);
        const auto& property = schema.at(nlohmann::json::json_pointer("/properties/limit"));
        EXPECT_EQ(property.at("minimum"), 1);
        EXPECT_EQ(property.at("maximum"), limit.maximum);
        // The JSON library holds 1000 and 1000.0 equal, so the equality above would let a
        // floating-point maximum through.
        EXPECT_TRUE(property.at("maximum").is_number_integer());
    }
}

}  // namespace
}  // namespace velto
