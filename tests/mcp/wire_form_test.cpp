// The shortcut for large bodies must give the very text the general reader
// and writer give: every text it accepts is checked against parse_json and
// to_wire, and tool results built both ways are compared byte for byte.

#include "mcp/json.hpp"
#include "mcp/tool_result.hpp"
#include "mcp/wire_form.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using velto::Json;
using velto::is_wire_form;
using velto::parse_json;
using velto::to_wire;

namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct WireCase {
    std::string text;
    bool wire_form;
};

TEST(WireForm, AgreesWithTheReaderAndWriter) {
    const WireCase cases[] = {
        // Already as the writer spells them.
        {"null", true},
        {"true", true},
        {"false", true},
        {"0", true},
        {"-1", true},
        {"9223372036854775807", true},
        {"-9223372036854775808", true},
        {"18446744073709551615", true},
        {"1.5", true},
        {"-0.0", true},
        {"100.0", true},
        {"0.001", true},
        {"1e16", true},
        {"1.5e300", true},
        {"1e-7", true},
        {"5e-324", true},
        {R"("")", true},
        {R"("a\"b\\c/")", true},
        {R"("\b\f\n\r\t")", true},
        {R"("\u0000\u000b\u001f")", true},
        {"\"\x7f \xC3\xA9 \xF0\x9F\x98\x80\"", true},
        {"[]", true},
        {"{}", true},
        {R"([1,[2,{}],"x"])", true},
        {R"({"B":1,"a":2,"ab":{"c":[]}})", true},
        {"{\"z\":1,\"\xC3\xA9\":2}", true},
        {nested(127), true},
        // Valid JSON the writer spells differently.
        {" 1", false},
        {"1\n", false},
        {"[1, 2]", false},
        {R"({"a": 1})", false},
        {"-0", false},
        {"1E2", false},
        {"1e2", false},
        {"1.0e0", false},
        {"1e+16", false},
        {"1.50", false},
        {"0.10", false},
        {"18446744073709551616", false},
        {"-9223372036854775809", false},
        {"1e-400", false},
        {R"({"b":1,"a":2})", false},
        {R"({"a":1,"a":2})", false},
        {"{\"\xC3\xA9\":1,\"z\":2}", false},
        {R"({"a\u0062":1})", false},
        {R"("\/")", false},
        {R"("\u00e9")", false},
        {R"("\u001F")", false},
        {R"("\u0008")", false},
        {R"("\u000a")", false},
        {R"("\u00,1")", false},
        {R"("\u0020")", false},
        {R"("\ud83d\ude00")", false},
        // Not JSON for the reader at all.
        {"", false},
        {"[1,]", false},
        {R"({"a"})", false},
        {"tru", false},
        {R"("abc)", false},
        {"\"a\x01\"", false},
        {"01", false},
        {"1.", false},
        {".5", false},
        {"-", false},
        {"[", false},
        {"\xEF\xBB\xBF{}", false},
        {"\"\xC3\x28\"", false},
        {R"("\ud800")", false},
        {"1e400", false},
        {"[1]x", false},
        {nested(128), false},
    };
    for (const WireCase& c : cases) {
        EXPECT_EQ(is_wire_form(c.text), c.wire_form) << c.text;
        if (!is_wire_form(c.text)) continue;
        const std::optional<Json> value = parse_json(c.text);
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_EQ(to_wire(*value), c.text);
    }
}

TEST(WireForm, TrimsOnlyJsonWhiteSpace) {
    EXPECT_EQ(velto::trim_json_space(" \t\r\n{} \n"), "{}");
    EXPECT_EQ(velto::trim_json_space("\f{}\v"), "\f{}\v");
    EXPECT_EQ(velto::trim_json_space("  "), "");
}

TEST(PrerenderedJson, IsWrittenAsItIs) {
    const Json value = {{"b", velto::prerendered(R"({"x":[1,2]})")}, {"a", 1}};
    EXPECT_EQ(to_wire(value), R"({"a":1,"b":{"x":[1,2]}})");
}

TEST(ConsumingWriter, WritesWhatTheCopyingWriterWrites) {
    const Json values[] = {
        Json::parse(R"({"s":"line\nfeed","n":[1,-2,3.5,null,true],"o":{"k":"v"}})"),
        Json(std::string(3 << 20, '"')),  // large enough for the reserved buffer, and all escapes
        Json::array({velto::prerendered("[]"), std::string(2 << 20, 'x')}),
    };
    for (const Json& value : values) {
        Json copy = value;
        EXPECT_EQ(to_wire(std::move(copy)), to_wire(value));
    }
}

// A log page of at least `bytes` bytes in wire form: sorted keys, no spaces.
std::string wire_log_page(std::size_t bytes) {
    std::string page = R"({"entries":[)";
    for (int seq = 0; page.size() < bytes; ++seq) {
        if (seq > 0) page += ',';
        page += R"({"author":"lena","hash":")" + std::string(64, 'a') + R"(","op":{"kind":"ref.update","summary":"say \"hi\"\n"},"seq":)" +
                std::to_string(seq) + R"(,"t":1.5})";
    }
    return page + R"(],"next":null})";
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The tool result as the general reader and writer make it.
std::string reference_result(std::uint16_t status, const std::string& body) {
    const std::optional<Json> parsed = parse_json(body);
    const Json result = {
        {"content", Json::array({{{"type", "text"}, {"text", body}}})},
        {"structuredContent", {{"status", status}, {"body", parsed ? *parsed : Json(body)}}},
        {"isError", status < 200 || status > 299},
    };
    return to_wire(result);
}

TEST(LargeBody, GivesTheSameResultTextWhicheverWayItIsRead) {
    const std::size_t large = velto::PRERENDERED_BODY_BYTES + 1000;
    const std::string page = wire_log_page(large);
    const std::vector<std::string> bodies = {
        page,                                              // taken as it is
        " \r\n" + page + "\n",                             // the same, once trimmed
        replace_all(page, ",\"", ", \""),                  // spaces: read into a tree
        replace_all(page, R"({"author":"lena",)", R"({"zz":0,"author":"lena",)"),  // unsorted keys
        replace_all(page, "1.5}", "1.50}"),                // a number spelled differently
        replace_all(page, R"("t":)", R"("author":"again","t":)"),  // a repeated key: the last wins
        std::string(large - 2, '[') + "]]",                 // not JSON: a string
        "[" + page + "," + nested(127) + "]",              // too deep: a string
        std::string(large, 'x'),
    };
    for (const std::string& body : bodies) {
        const std::string expected = reference_result(200, body);
        const Json result = velto::tool_response_result({200, body});
        EXPECT_EQ(to_wire(result), expected) << body.substr(0, 80);
        EXPECT_EQ(to_wire(velto::tool_response_result({200, body})), expected) << body.substr(0, 80);
    }
}

}  // namespace
