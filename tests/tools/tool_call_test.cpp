// Tool-call translation and tool results, with curl replaced by an in-process
// fake node that records every command it is handed.

#include "app/router.hpp"
#include "protocol/envelope.hpp"
#include "shared/expected.hpp"
#include "tools/tool_call.hpp"

#include <gtest/gtest.h>

#include <fstream>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <random>
#include <sstream>
#include <stdexcept>

using velto::CurlCommand;
using velto::Json;
using velto::NodeResponse;
using velto::NodeTarget;
using velto::Result;

namespace {

const NodeTarget TARGET{"http://node.test", velto::Credentials{"alice", "s3cret"}};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("no body file at " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file named by "--data-binary" "@path", if the command has one.
std::optional<std::string> body_file_of(const CurlCommand& command) {
    const auto& args = command.args;
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--data-binary" && args[i + 1].starts_with('@')) return args[i + 1].substr(1);
    return std::nullopt;
}

// The reply as the client reads it: its line, written as the loop writes it.
Json reply_value(velto::Reply reply) {
    const std::string line = velto::reply_line(std::move(reply));
    EXPECT_TRUE(line.ends_with('\n') && line.find('\n') == line.size() - 1) << line;
    return Json::parse(line);
}

class FakeNode {
public:
    Result<NodeResponse> answer = NodeResponse{200, "{}"};
    std::vector<CurlCommand> commands;
    std::vector<std::string> bodies;  // the body files, read while curl would have run
    std::vector<std::string> body_paths;

    velto::CurlRunner runner() {
        return [this](const NodeTarget& target, CurlCommand command, velto::InFlightCall&) -> Result<NodeResponse> {
            EXPECT_EQ(&target, &TARGET) << "the node target is passed on as it is";
            if (const auto path = body_file_of(command)) {
                body_paths.push_back(*path);
                bodies.push_back(read_file(*path));
            }
            commands.push_back(std::move(command));
            return answer;
        };
    }

    Json call(const std::string& tool, const std::optional<std::string>& arguments) {
        Json params = {{"name", tool}};
        if (arguments) params["arguments"] = Json::parse(*arguments);
        return reply_value(velto::call_tool(1, params, access()));
    }

    velto::NodeAccess access() { return {TARGET, in_flight, runner()}; }

    velto::InFlightCall in_flight;
};

const std::vector<std::string>& COMMON = expected::CURL_ARGUMENT_PREFIX;

std::vector<std::string> query_args(const std::string& path, const std::vector<std::string>& pairs) {
    std::vector<std::string> args = COMMON;
    args.insert(args.end(), {"GET", "--get"});
    for (const std::string& pair : pairs) args.insert(args.end(), {"--data-urlencode", pair});
    args.push_back("http://node.test" + path);
    return args;
}

std::vector<std::string> body_args(const std::string& path, const std::string& body_file) {
    std::vector<std::string> args = COMMON;
    args.insert(args.end(), {"POST", "-H", "Content-Type: application/json", "--data-binary", "@" + body_file});
    args.push_back("http://node.test" + path);
    return args;
}

// The result members a failure message must produce, wrapped as every result is.
std::string failure_result(const std::string& message) {
    return "{" + expected::META + R"(,"content":[{"text":)" + velto::to_wire(message) +
           R"(,"type":"text"}],"isError":true,"resultType":"complete",)"
           R"("structuredContent":{"error":"node_transport_failed","status":null}})";
}

struct QueryCase {
    std::string tool;
    std::string arguments;
    std::string path;
    std::vector<std::string> pairs;  // sent when `error` is empty
    std::string error;
};

TEST(ToolCallQuery, ChecksArgumentsAndSendsPairsInTableOrder) {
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
        FakeNode node;
        const Json reply = node.call(c.tool, c.arguments);
        const std::string label = c.tool + " " + c.arguments;
        if (!c.error.empty()) {
            EXPECT_TRUE(node.commands.empty()) << label;
            EXPECT_EQ(velto::to_wire(reply["result"]), failure_result(c.error)) << label;
            continue;
        }
        ASSERT_EQ(node.commands.size(), 1u) << label;
        EXPECT_EQ(node.commands[0].program, "curl") << label;
        EXPECT_EQ(node.commands[0].args, query_args(c.path, c.pairs)) << label;
    }
}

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
    const Json reply = node.call("velto_schema", R"({"x":null})");
    EXPECT_TRUE(node.commands.empty());
    EXPECT_EQ(velto::to_wire(reply["result"]), failure_result("this tool takes no arguments"));
}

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
        EXPECT_EQ(node.bodies[0], c.body) << label;
        EXPECT_EQ(node.commands[0].args, body_args(c.path, node.body_paths[0])) << label;
        EXPECT_NE(::access(node.body_paths[0].c_str(), F_OK), 0) << "body file left behind: " << label;
    }
}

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
    std::string structured;  // expected "structuredContent"
    bool is_error;
};

using expected::nested;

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
        EXPECT_EQ(result["content"], Json::array({{{"type", "text"}, {"text", c.body}}})) << label;
        EXPECT_EQ(result["isError"], c.is_error) << label;
    }
}

// Bodies of many kilobytes: whatever shortcut a large body takes, it must read
// as a small one does.
TEST(ToolResult, LargeBodiesFollowTheSameRules) {
    std::string zeros = "0";
    while (zeros.size() < 100'000) zeros += ",0";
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
        const std::string label = c.body.substr(0, 20) + "..." + c.body.substr(c.body.size() - 20);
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
        EXPECT_EQ(node.commands.size(), 1u);
        EXPECT_EQ(velto::to_wire(reply["result"]), failure_result(message));
    }
}

TEST(HandleMessage, OneNodeRequestPerCallAndNoneForNotifications) {
    FakeNode node;
    node.answer = NodeResponse{200, "[{\"seq\":5}]\n"};
    velto::ReplyIfBeyondMemory if_beyond_memory;
    std::optional<velto::Reply> reply = velto::handle_message(
        R"({"jsonrpc":"2.0","id":"c1","method":"tools/call","params":{"name":"velto_log","arguments":{"from":5}}})",
        node.access(), if_beyond_memory);
    ASSERT_TRUE(reply);
    EXPECT_EQ(velto::reply_line(std::move(*reply)),
              R"({"id":"c1","jsonrpc":"2.0","result":{)" + expected::META +
              R"(,"content":[{"text":"[{\"seq\":5}]\n","type":"text"}],)"
              R"("isError":false,"resultType":"complete","structuredContent":{"body":[{"seq":5}],"status":200}}})"
              "\n");
    ASSERT_EQ(node.commands.size(), 1u);
    EXPECT_EQ(node.commands[0].args, query_args("/api/log", {"from=5"}));

    const std::string silent[] = {
        R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"velto_log","arguments":{"from":5}}})",
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"velto_log","_meta":{)"
        R"("io.modelcontextprotocol/protocolVersion":"2025-06-18"},"arguments":{"from":5}}})",
        R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"name":"velto_log","arguments":{"from":5}}})",
    };
    for (const std::string& line : silent) {
        velto::ReplyIfBeyondMemory silent_if_beyond;
        velto::handle_message(line, node.access(), silent_if_beyond);
        EXPECT_EQ(node.commands.size(), 1u) << line;
        EXPECT_FALSE(silent_if_beyond) << line;
    }
}

// An answer that does not fit reaches the thread's edge as std::bad_alloc,
// with the call's tool error left for it and the body file gone; before the
// node is asked, no reply is left, and the session ends there.
TEST(HandleMessage, AnAnswerBeyondMemoryLeavesTheToolErrorForTheEdge) {
    for (const char* tool : {"velto_log", "velto_appeal"}) {
        FakeNode node;
        velto::NodeAccess access = node.access();
        const velto::CurlRunner fake = node.runner();
        access.run = [&](const NodeTarget& target, CurlCommand command,
                         velto::InFlightCall& in_flight) -> Result<NodeResponse> {
            (void)fake(target, std::move(command), in_flight);
            throw std::bad_alloc();
        };
        const std::string line = std::string(R"({"jsonrpc":"2.0","id":"c1","method":"tools/call","params":{"name":")") +
                                 tool + R"(","arguments":{"from":5,"attempt_id":1}}})";
        velto::ReplyIfBeyondMemory if_beyond_memory;
        EXPECT_THROW(velto::handle_message(line, access, if_beyond_memory), std::bad_alloc) << tool;
        ASSERT_TRUE(if_beyond_memory) << tool;
        std::string written;
        EXPECT_EQ(if_beyond_memory()([&written](std::string_view piece) {
            written += piece;
            return 0;
        }),
                  0);
        EXPECT_EQ(written, R"({"id":"c1","jsonrpc":"2.0","result":)" +
                               failure_result(std::string(velto::NODE_ANSWER_BEYOND_MEMORY)) + "}\n")
            << tool;
        for (const std::string& path : node.body_paths) EXPECT_NE(::access(path.c_str(), F_OK), 0) << tool;
    }
}

#if defined(__GLIBC__)
std::size_t heap_in_use() {
    const struct mallinfo2 heap = ::mallinfo2();
    return heap.uordblks + heap.hblkhd;
}

// Taking a tree apart allocates, and cannot fail and go on: by the time the
// node is asked, and its answer's room taken, the message's tree and the
// request's payload made from it are gone, whether the arguments went to the
// query or into a body file.
TEST(HandleMessage, TheMessagesTreeIsGoneBeforeTheNodeIsAsked) {
    std::string zeros = "[0";
    for (int i = 1; i < 1'000'000; ++i) zeros += ",0";
    zeros += ']';
    const std::string lines[] = {
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"velto_log","arguments":{"from":5,"x":)" +
            zeros + "}}}",
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"velto_submit","arguments":{)"
        R"("payload_hex":"ab","signature_hex":"cd","workspace":"main","x":)" + zeros + "}}}",
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"velto_log","arguments":{"from":5},"x":)" +
            zeros + "}}",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line.substr(0, 90));
        FakeNode node;
        const velto::CurlRunner fake = node.runner();
        std::size_t before = 0;
        std::size_t asked = 0;
        velto::NodeAccess access = node.access();
        access.run = [&](const NodeTarget& target, CurlCommand command, velto::InFlightCall& in_flight) {
            asked = heap_in_use();
            return fake(target, std::move(command), in_flight);
        };
        before = heap_in_use();
        velto::ReplyIfBeyondMemory if_beyond_memory;
        ASSERT_TRUE(velto::handle_message(line, access, if_beyond_memory).has_value());
        ASSERT_EQ(node.commands.size(), 1u);
        // A million values take 16 MB as a tree; the curl arguments and the body file's path, little.
        EXPECT_LT(asked, before + 1'000'000) << "held when the node was asked: " << asked - before;
    }
}
#endif

// Input is read beside a running message only where the text test says it
// may be a call: it must never miss one that a cancellation stops, however
// its method is written, and it lets the usual other messages through.
TEST(MayStopWhenCancelled, NeverMissesACallAndPassesOverOtherMessages) {
    struct Row {
        std::string line;
        bool may_stop;
    };
    const Row rows[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"velto_log"}})", true},
        {R"({"jsonrpc":"2.0","id":"a","method":"tools\/call","params":{"name":"velto_log"}})", true},
        {R"({"jsonrpc":"2.0","id":2,"method":"\u0074ools/call","params":{"name":"velto_log"}})", true},
        {R"({"id":3,"params":{"name":"velto_log"},"method":"tools/call","jsonrpc":"2.0"})", true},
        {R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})", false},
        {R"({"jsonrpc":"2.0","id":5,"method":"ping"})", false},
        {R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})", false},
        {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})", false},
        {"not json", false},
    };
    for (const Row& row : rows) {
        const std::optional<velto::RequestIdentity> identity = velto::request_identity(row.line);
        EXPECT_EQ(identity && identity->stops_when_cancelled, row.may_stop) << row.line;
        EXPECT_EQ(velto::may_stop_when_cancelled(row.line), row.may_stop) << row.line;
    }
}

// While a call runs, lines are looked at without a tree: the look must read
// each envelope as the tree does, the last of a repeated member included,
// and name a request or a cancellation only where the tree would.
TEST(EnvelopeLook, ReadsTheEnvelopeAsTheTreeDoes) {
    struct Row {
        std::string line;
        std::optional<std::string> request_id;  // and whether it is a call
        bool call;
        std::optional<std::string> cancelled;
    };
    const std::string CANCEL = R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":)";
    const Row rows[] = {
        {R"({"jsonrpc":"2.0","id":"a","method":"tools/call"})", R"("a")", true, std::nullopt},
        {R"({"jsonrpc":"2.0","id":1.0,"method":"ping"})", "1.0", false, std::nullopt},
        {R"({"jsonrpc":"2.0","id":[1],"method":"tools/call"})", std::nullopt, false, std::nullopt},
        {R"({"jsonrpc":"2.0","id":null,"method":"tools/call"})", std::nullopt, false, std::nullopt},
        {R"({"jsonrpc":"2.0","id":{},"id":7,"method":"tools/call"})", "7", true, std::nullopt},
        {R"({"jsonrpc":"1.0","id":1,"method":"tools/call"})", std::nullopt, false, std::nullopt},
        {R"({"jsonrpc":"2.0","id":1,"method":["tools/call"]})", std::nullopt, false, std::nullopt},
        {R"([{"jsonrpc":"2.0","id":1,"method":"tools/call"}])", std::nullopt, false, std::nullopt},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call"} x)", std::nullopt, false, std::nullopt},
        {CANCEL + R"({"requestId":5}})", std::nullopt, false, "5"},
        {CANCEL + R"({"requestId":"5"}})", std::nullopt, false, R"("5")"},
        {CANCEL + R"({"requestId":true}})", std::nullopt, false, "true"},
        {CANCEL + R"({"requestId":{"a":1}}})", std::nullopt, false, std::nullopt},
        {CANCEL + R"({"x":{"requestId":5}}})", std::nullopt, false, std::nullopt},
        {CANCEL + R"([{"requestId":5}]})", std::nullopt, false, std::nullopt},
        {CANCEL + R"({"requestId":5},"params":{"requestId":6}})", std::nullopt, false, "6"},
        {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"requestId":5,"note":"cancelled"}})",
         std::nullopt, false, std::nullopt},
        {R"({"jsonrpc":"1.0","method":"notifications/cancelled","params":{"requestId":5}})", std::nullopt, false,
         std::nullopt},
        {R"({"jsonrpc":"2.0","id":9,"method":"notifications/cancelled","params":{"requestId":5}})", "9", false,
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const std::optional<velto::RequestIdentity> identity = velto::request_identity(row.line);
        EXPECT_EQ(identity ? std::optional<std::string>(identity->id) : std::nullopt, row.request_id);
        if (identity) {
            EXPECT_EQ(identity->stops_when_cancelled, row.call);
        }
        EXPECT_EQ(velto::cancelled_request_id(row.line), row.cancelled);
    }
}

}  // namespace
