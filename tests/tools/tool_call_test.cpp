// Tool-call translation and tool results, with curl replaced by an in-process
// fake node that records every command it is handed.

#include "shared/expected.hpp"
#include "shared/fake_node.hpp"
#include "platform/process.hpp"
#include "tools/tool_call.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

using shared::FakeNode;
using shared::failure_result;
using shared::query_args;
using velto::Json;
using velto::NodeResponse;

namespace {

// Each test sends one tool call through a fresh FakeNode, whose runner stands where curl would,
// and then checks both ends: the command recorded on the way out and the reply line parsed on the
// way back. Arguments that are refused must leave the command list empty, while accepted ones must
// yield exactly one command with the expected argument list. For POST tools the runner also copies
// the body file during the run, so the tests can compare its bytes and afterwards see that the
// file is gone. The result tests set the node's answer before the call and look at how status and
// body are carried into the result.
const std::vector<std::string>& COMMON = expected::CURL_ARGUMENT_PREFIX;

// The prefix ends in "-X", so the method has to be the first thing appended. The file name is
// passed in because the code under test picks it: callers take it from what the fake recorded.
std::vector<std::string> body_args(const std::string& path, const std::string& body_file) {
    std::vector<std::string> args = COMMON;
    args.insert(args.end(), {"POST", "-H", "Content-Type: application/json", "--data-binary", "@" + body_file});
    args.push_back("http://node.test" + path);
    return args;
}

// A non-empty `error` selects the refusal branch of the loop, where `path` and `pairs` are not
// looked at; rows that expect an error therefore leave both empty.
struct QueryCase {
    std::string tool;
    std::string arguments;
    std::string path;
    std::vector<std::string> pairs;  // sent when `error` is empty
    std::string error;
};

// Integers must reach the query digit for digit, strings unchanged, and any other JSON type is
// refused. The `reviewer`, `limit`, `offset` row shows that pairs follow neither the order in
// which the call gave them nor the alphabet.
TEST(ToolCallQuery, ChecksArgumentsAndSendsPairsInTableOrder) {
    // The integer rows sit on the edges of 64 bits: 18446744073709551615 (2^64 - 1) and
    // -9223372036854775808 (-2^63) are sent, while 18446744073709551616 is refused like 1.5. 5.0
    // and 1e2 are refused too, although their values are whole. An argument the tool does not
    // know, such as `to` for velto_log, is ignored whatever its type. When several arguments are
    // wrong the first in table order is reported: {"limit":true} for velto_reviews names the
    // missing `reviewer`, not the limit.
    const QueryCase cases[] = {
        {"velto_log", R"({"from":5})", "/api/log", {"from=5"}},
        {"velto_log", R"({"from":-3})", "/api/log", {"from=-3"}},
        {"velto_log", R"({"from":"abc"})", "/api/log", {"from=abc"}},
        {"velto_log", R"({"from":""})", "/api/log", {"from="}},
        {"velto_log", R"({"from":18446744073709551615})", "/api/log", {"from=18446744073709551615"}},
        {"velto_log", R"({"from":-9223372036854775808})", "/api/log", {"from=-9223372036854775808"}},
        {"velto_log", R"({"from":0,"to":[1]})", "/api/log", {"from=0"}},
        {"velto_log", "{}", "", {}, "missing `from` argument"},
        {"velto_log", R"({"from":1.5})", "", {}, "`from` must be a string or integer"},
        {"velto_log", R"({"from":5.0})", "", {}, "`from` must be a string or integer"},
        {"velto_log", R"({"from":1e2})", "", {}, "`from` must be a string or integer"},
        {"velto_log", R"({"from":18446744073709551616})", "", {}, "`from` must be a string or integer"},
        {"velto_log", R"({"from":null})", "", {}, "`from` must be a string or integer"},
        {"velto_log", R"({"from":true})", "", {}, "`from` must be a string or integer"},
        {"velto_log", R"({"from":["1"]})", "", {}, "`from` must be a string or integer"},
        {"velto_log", R"({"from":{}})", "", {}, "`from` must be a string or integer"},
        {"velto_view", "{}", "/api/view", {}},
        {"velto_view", R"({"offset":5,"limit":2000})", "/api/view", {"limit=2000", "offset=5"}},
        {"velto_view", R"({"limit":"abc","offset":null})", "", {}, "`offset` must be a string or integer"},
        {"velto_reviews", R"({"limit":true})", "", {}, "missing `reviewer` argument"},
        {"velto_reviews", R"({"reviewer":"r","limit":true})", "", {}, "`limit` must be a string or integer"},
        {"velto_reviews", R"({"offset":2,"limit":3,"reviewer":"r"})", "/api/reviews",
         {"reviewer=r", "limit=3", "offset=2"}},
        {"velto_search", R"({"rev":"HEAD","q":"a b&c=d","repo":"o/r","extra":{"x":1},"in":"code","limit":9})",
         "/api/search", {"q=a b&c=d", "in=code", "repo=o/r", "rev=HEAD", "limit=9"}},
        {"velto_search", R"({"q":"x","limit":0.5})", "", {}, "`limit` must be a string or integer"},
        {"velto_search", R"({"in":"code"})", "", {}, "missing `q` argument"},
        {"velto_profile", R"({"channel":"ops/agent"})", "/api/profile", {"channel=ops/agent"}},
        {"velto_profile", "{}", "", {}, "missing `channel` argument"},
    };
    for (const QueryCase& c : cases) {
        // A new node for each row, so the command count starts at zero and index 0 belongs to this
        // call.
        FakeNode node;
        const Json reply = node.call(c.tool, c.arguments);
        const std::string label = c.tool + " " + c.arguments;
        if (!c.error.empty()) {
            // A refused call must never get as far as the runner; the error result alone would not
            // prove that.
            EXPECT_TRUE(node.commands.empty()) << label;
            EXPECT_EQ(velto::to_wire(reply["result"]), failure_result(c.error)) << label;
            continue;
        }
        // A fatal check, since the lines below index the first command.
        ASSERT_EQ(node.commands.size(), 1u) << label;
        EXPECT_EQ(node.commands[0].program, velto::program_to_run("curl")) << label;  // Windows: curl.exe found on PATH
        EXPECT_EQ(node.commands[0].args, query_args(c.path, c.pairs)) << label;
    }
}

// A missing "arguments" member and an empty object must give the same command. It has no "--get",
// unlike the query tools' commands.
TEST(ToolCallNoArgs, SchemaTakesNoArgumentsAndSendsNoQuery) {
    for (const std::optional<std::string>& arguments : {std::optional<std::string>(), std::optional<std::string>("{}")}) {
        FakeNode node;
        node.call("velto_schema", arguments);
        ASSERT_EQ(node.commands.size(), 1u);
        std::vector<std::string> expected = COMMON;
        expected.insert(expected.end(), {"GET", "http://node.test/api/schema"});
        EXPECT_EQ(node.commands[0].args, expected);
    }
    FakeNode node;
    // The key alone makes this an argument: a null value does not count as absent.
    const Json reply = node.call("velto_schema", R"({"x":null})");
    EXPECT_TRUE(node.commands.empty());
    EXPECT_EQ(velto::to_wire(reply["result"]), failure_result("this tool takes no arguments"));
}

// One tool of each kind is tried: no arguments, a body and a query. An explicit null is refused
// here, although leaving the member out is accepted by velto_schema and velto_appeal, and a string
// that holds "{}" is not parsed a second time.
TEST(ToolCallArguments, MustBeAnObjectForEveryKindOfTool) {
    for (const char* tool : {"velto_schema", "velto_submit", "velto_log"}) {
        for (const char* arguments : {"null", "[]", "[{}]", "\"{}\"", "0", "false"}) {
            FakeNode node;
            const Json reply = node.call(tool, arguments);
            EXPECT_TRUE(node.commands.empty()) << tool << " " << arguments;
            EXPECT_EQ(velto::to_wire(reply["result"]), failure_result("tool arguments must be a JSON object"))
                << tool << " " << arguments;
        }
    }
}

struct BodyCase {
    std::string tool;
    // With nullopt the call has no "arguments" member at all, which differs from sending null.
    std::optional<std::string> arguments;
    std::string path;
    std::string body;  // the file's bytes
};

TEST(ToolCallBody, WritesCompactSortedBodiesWithTheChannelAliasOnSubmitsOnly) {
    const BodyCase cases[] = {
        {"velto_submit", R"({"key_id":"k","channel":"c","payload_hex":"p"})", "/api/submit",
         R"({"channel":"c","key_id":"k","payload_hex":"p","workspace":"c"})"},
        {"velto_submit", R"({"workspace":"w"})", "/api/submit", R"({"channel":"w","workspace":"w"})"},
        {"velto_submit", R"({"workspace":{"n":[1,null]}})", "/api/submit",
         R"({"channel":{"n":[1,null]},"workspace":{"n":[1,null]}})"},
        {"velto_submit", R"({"channel":"a","workspace":"b"})", "/api/submit", R"({"channel":"a","workspace":"b"})"},
        {"velto_submit", R"({"payload_hex":"aa"})", "/api/submit", R"({"payload_hex":"aa"})"},
        {"velto_submit", R"({"s":"\u00e9/\u001f\n\"\\","n":1e2,"m":-0.5,"i":-7,"b":[true,{}]})", "/api/submit",
         R"({"b":[true,{}],"i":-7,"m":-0.5,"n":100.0,"s":")" "\xC3\xA9" R"(/\u001f\n\"\\"})"},
        {"velto_submit_batch",
         R"({"workspace":"top","ops":[{"workspace":"w"},5,{"channel":"c"},{"channel":"a","workspace":"b"}]})",
         "/api/submit-batch",
         R"({"ops":[{"channel":"w","workspace":"w"},5,{"channel":"c","workspace":"c"},{"channel":"a","workspace":"b"}],"workspace":"top"})"},
        {"velto_submit_batch", R"({"channel":"c","ops":{"op":{"workspace":"w"}}})", "/api/submit-batch",
         R"({"channel":"c","ops":{"op":{"workspace":"w"}}})"},
        {"velto_workspace", R"({"repo":"o/r","channel":"c"})", "/api/workspace", R"({"channel":"c","repo":"o/r"})"},
        {"velto_workspace_archive", R"({"workspace":"w"})", "/api/workspace/archive", R"({"workspace":"w"})"},
        {"velto_appeal", "{}", "/api/appeal", "{}"},
        {"velto_appeal", std::nullopt, "/api/appeal", "{}"},
    };
    for (const BodyCase& c : cases) {
        FakeNode node;
        node.call(c.tool, c.arguments);
        const std::string label = c.tool + " " + c.arguments.value_or("(no arguments)");
        ASSERT_EQ(node.commands.size(), 1u) << label;
        ASSERT_EQ(node.bodies.size(), 1u) << label;
        // This is the copy taken while the runner ran; by now the file itself should no longer
        // exist.
        EXPECT_EQ(node.bodies[0], c.body) << label;
        EXPECT_EQ(node.commands[0].args, body_args(c.path, node.body_paths[0])) << label;
        // access() must fail here, as the file may not outlive the call.
        EXPECT_NE(::access(node.body_paths[0].c_str(), F_OK), 0) << "body file left behind: " << label;
    }
}

// The fake reads the body file before it returns the failure, so the file did exist during the run
// and its removal is tested on the error path.
TEST(ToolCallBody, FileIsRemovedWhenTheTransportFails) {
    FakeNode node;
    node.answer = velto::fail("could not start curl");
    const Json reply = node.call("velto_appeal", R"({"attempt_id":1})");
    ASSERT_EQ(node.body_paths.size(), 1u);
    EXPECT_NE(::access(node.body_paths[0].c_str(), F_OK), 0);
    EXPECT_EQ(velto::to_wire(reply["result"]), failure_result("could not start curl"));
}

struct ResultCase {
    std::uint16_t status;
    std::string body;
    // Compared as wire text, so key order and number spelling count as well as the values.
    std::string structured;  // expected "structuredContent"
    bool is_error;
};

using expected::nested;

// A body that parses as JSON appears as a value in "structuredContent", and one that does not, the
// empty body included, as a string. The limit lies between 127 and 128 nested arrays: the deeper
// one is valid JSON but still comes back as a string. "isError" is false for 200 to 299 and true
// for the statuses tried outside that range, with 199, 299 and 300 at the edges.
TEST(ToolResult, CarriesEveryNodeAnswerWithItsStatus) {
    const ResultCase cases[] = {
        {200, R"({ "ok" : true, "n" : [1, 2] })", R"({"body":{"n":[1,2],"ok":true},"status":200})", false},
        {204, "", R"({"body":"","status":204})", false},
        {409, R"({"error":"conflict"})", R"({"body":{"error":"conflict"},"status":409})", true},
        {200, "null", R"({"body":null,"status":200})", false},
        {200, "<html>hi</html>", R"({"body":"<html>hi</html>","status":200})", false},
        {200, "{\"a\":1}\n", R"({"body":{"a":1},"status":200})", false},
        {200, " \t[1]\r\n", R"({"body":[1],"status":200})", false},
        {200, "1 2", R"({"body":"1 2","status":200})", false},
        {200, "{\"a\":", R"({"body":"{\"a\":","status":200})", false},
        {201, "\"s\"", R"({"body":"s","status":201})", false},
        {200, nested(127), R"({"body":)" + nested(127) + R"(,"status":200})", false},
        {200, nested(128), R"({"body":")" + nested(128) + R"(","status":200})", false},
        {199, "", R"({"body":"","status":199})", true},
        {299, "", R"({"body":"","status":299})", false},
        {300, "", R"({"body":"","status":300})", true},
        {500, "", R"({"body":"","status":500})", true},
        {0, "", R"({"body":"","status":0})", true},
        {65535, "", R"({"body":"","status":65535})", true},
    };
    for (const ResultCase& c : cases) {
        FakeNode node;
        node.answer = NodeResponse{c.status, c.body};
        const Json result = node.call("velto_schema", std::nullopt)["result"];
        const std::string label = std::to_string(c.status) + " " + c.body.substr(0, 40);
        EXPECT_EQ(velto::to_wire(result["structuredContent"]), c.structured) << label;
        // The text content keeps the body's exact bytes, surrounding white space included, even
        // where the structured value was parsed and rewritten.
        EXPECT_EQ(result["content"], Json::array({{{"type", "text"}, {"text", c.body}}})) << label;
        EXPECT_EQ(result["isError"], c.is_error) << label;
    }
}

// Bodies of many kilobytes: whatever shortcut a large body takes, it must read
// as a small one does.
TEST(ToolResult, LargeBodiesFollowTheSameRules) {
    // Starts at one byte and grows by two, so it ends at 100,001 bytes holding 50,001 zeros.
    std::string zeros = "0";
    while (zeros.size() < 100'000) zeros += ",0";
    // 126 outer brackets plus the one around the zeros make 127 levels, the deepest that is still
    // parsed; one more pair makes the whole body a string. It holds only brackets, digits and
    // commas, so its expected string form needs no escapes.
    const std::string deep_127 = std::string(126, '[') + "[" + zeros + "]" + std::string(126, ']');
    const std::string deep_128 = "[" + deep_127 + "]";
    const struct {
        std::string body;
        std::string value;  // expected "body" in "structuredContent"
    } cases[] = {
        {"[" + zeros + "]", "[" + zeros + "]"},
        {" [" + zeros + "]\n", "[" + zeros + "]"},
        {"{ \"b\" : [" + zeros + "], \"a\": 1e2 }", R"({"a":100.0,"b":[)" + zeros + "]}"},
        {R"({"a":[)" + zeros + R"(],"a":-0})", R"({"a":0})"},
        {R"({"b":[)" + zeros + R"(],"a":1})", R"({"a":1,"b":[)" + zeros + "]}"},
        {deep_127, deep_127},
        {deep_128, "\"" + deep_128 + "\""},
        {"[" + zeros + "] x", "\"[" + zeros + "] x\""},
    };
    for (const auto& c : cases) {
        FakeNode node;
        node.answer = NodeResponse{200, c.body};
        const Json result = node.call("velto_schema", std::nullopt)["result"];
        // Taking the last 20 bytes needs a body at least that long; each one here exceeds 100,000.
        const std::string label = c.body.substr(0, 20) + "..." + c.body.substr(c.body.size() - 20);
        // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of 100 kB; the
        // label names the row instead.
        EXPECT_TRUE(velto::to_wire(result["structuredContent"]) == R"({"body":)" + c.value + R"(,"status":200})")
            << label;
        EXPECT_TRUE(result["content"][0]["text"] == c.body) << label;
    }
}

TEST(ToolResult, TransportFailureMessagesBecomeErrorResults) {
    for (const std::string& message :
         {std::string("could not start curl"), std::string(velto::NODE_UNREACHABLE)}) {
        FakeNode node;
        node.answer = velto::fail(message);
        const Json reply = node.call("velto_log", R"({"from":1})");
        // Here the command was handed over and the failure came back from the run, whereas a
        // refused argument gives the same result shape with no command at all.
        EXPECT_EQ(node.commands.size(), 1u);
        EXPECT_EQ(velto::to_wire(reply["result"]), failure_result(message));
    }
}

}  // namespace
