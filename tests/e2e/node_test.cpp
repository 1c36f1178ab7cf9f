// velto-mcp with the real curl against the stand-in node: what the node
// receives, and how its answers come back as tool results.

#include "harness.hpp"
#include "tool_calls.hpp"
#include "velto_node.hpp"

#include <gtest/gtest.h>

namespace {

using e2e::Json;

// Runs velto-mcp for one request; the tool result of its reply.
e2e::ToolResult call(const std::vector<std::string>& args, const std::string& request) {
    const e2e::RunResult r = e2e::run({.args = args, .input = request + "\n"});
    EXPECT_EQ(r.status, 0) << request;
    EXPECT_EQ(r.err, "") << request;
    return e2e::tool_result(r.out);
}

TEST(Node, CredentialsFromTheAuthFileReachTheNode) {
    e2e::TempDir dir;
    dir.write("node-auth", "alice:s3cret\nbob:p a:s#s=\u00fc\n");
    const e2e::VeltoNode node({"--auth-file", dir.file("node-auth")});
    struct Case {
        std::string auth_file;
        int status;
        std::string authorization;
    };
    const Case cases[] = {
        {"alice:s3cret\n", 200, "Basic YWxpY2U6czNjcmV0"},
        {"alice:wrong\n", 401, "Basic YWxpY2U6d3Jvbmc="},
        // Spaces, "#", ":" and "=" stay inside curl's quoted config value.
        {"bob:p a:s#s=\u00fc\n", 200, "Basic Ym9iOnAgYTpzI3M9w7w="},
    };
    for (const Case& c : cases) {
        dir.write("auth", c.auth_file);
        const e2e::ToolResult result = call({node.url(), "--auth-file", dir.file("auth")}, e2e::tool_call("velto_schema"));
        EXPECT_EQ(result.structured.at("status"), c.status) << c.auth_file;
        EXPECT_EQ(result.is_error, c.status != 200) << c.auth_file;
        EXPECT_EQ(node.requests().back().at("headers").value("authorization", ""), c.authorization);
    }
}

TEST(Node, RequestsArriveAsSent) {
    const e2e::VeltoNode node;
    struct Case {
        std::string tool;
        std::string arguments;
        Json expected;  // members of the node's record of the request
    };
    const Case cases[] = {
        {"velto_log", R"({"from":5})", {{"method", "GET"}, {"path", "/api/log"}, {"params", Json::parse(R"([["from","5"]])")}}},
        {"velto_search", R"({"q":"a b&c=d =","in":"code"})",
         {{"method", "GET"}, {"path", "/api/search"}, {"params", Json::parse(R"([["q","a b&c=d ="],["in","code"]])")}}},
        {"velto_submit", R"({"payload_hex":"ab","key_id":"k1","workspace":"main"})",
         {{"method", "POST"},
          {"path", "/api/submit"},
          {"params", Json::array()},
          {"body", R"({"channel":"main","key_id":"k1","payload_hex":"ab","workspace":"main"})"}}},
    };
    for (const Case& c : cases) {
        const e2e::ToolResult result = call({node.url()}, e2e::tool_call(c.tool, c.arguments));
        EXPECT_EQ(result.structured.at("status"), 200) << c.tool << ": " << result.text;
        const Json received = node.requests().back();
        for (const auto& [name, value] : c.expected.items()) EXPECT_EQ(received.at(name), value) << c.tool;
    }
    EXPECT_EQ(node.requests().back().at("headers").at("content-type"), "application/json");
}

TEST(Node, AnswersBecomeToolResults) {
    const e2e::VeltoNode node;
    struct Case {
        int status;
        std::string content_type;
        std::string body;
        Json body_value;
    };
    const Case cases[] = {
        {200, "application/json", "{ \"b\": [1, 2], \"a\": null }\n", {{"a", nullptr}, {"b", {1, 2}}}},
        {204, "application/json", "", ""},
        {404, "application/json", R"({"error":"unknown_attempt","attempt_id":7})",
         {{"error", "unknown_attempt"}, {"attempt_id", 7}}},
        {409, "application/json", R"({"error":"not_rejected"})", {{"error", "not_rejected"}}},
        {500, "text/html", "<html><body>boom</body></html>", "<html><body>boom</body></html>"},
    };
    for (const Case& c : cases) {
        node.script({{"status", c.status}, {"content_type", c.content_type}, {"body", c.body}});
        const e2e::ToolResult result = call({node.url()}, e2e::tool_call("velto_schema"));
        EXPECT_EQ(result.text, c.body) << c.status;
        EXPECT_EQ(result.structured, Json({{"status", c.status}, {"body", c.body_value}})) << c.status;
        EXPECT_EQ(result.is_error, c.status >= 300) << c.status;
    }
}

// Answers of megabytes, in the layouts nodes write: each comes back in one
// reply line, written in pieces, with the body text as sent and its value.
TEST(Node, LargeAnswersInEveryLayoutBecomeToolResults) {
    for (const std::string layout : {"wire", "unsorted", "spaced", "indented"}) {
        const e2e::VeltoNode node({"--log-body-bytes", "3000000", "--log-body-layout", layout});
        const e2e::RunResult r = e2e::run({.args = {node.url()}, .input = e2e::tool_call("velto_log", R"({"from":5})") + "\n"});
        EXPECT_EQ(r.status, 0) << layout;
        EXPECT_EQ(r.err, "") << layout;
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << layout;
        const e2e::ToolResult result = e2e::tool_result(r.out);
        EXPECT_GE(result.text.size(), 3'000'000u) << layout;
        EXPECT_EQ(result.text.find("\"seq\"") < 40, layout != "wire") << layout;  // as the node wrote it
        EXPECT_EQ(result.structured.at("body"), Json::parse(result.text)) << layout;
        EXPECT_EQ(result.structured.at("status"), 200) << layout;
    }
}

// A large body already in wire form has its pages lent to the pipe on
// standard output; where standard output is a file it is written instead.
// The line is the same either way.
TEST(Node, LargeWireAnswerIsTheSameLineIntoAPipeAndIntoAFile) {
    const e2e::VeltoNode node({"--log-body-bytes", "3000000", "--log-body-layout", "wire"});
    const e2e::TempDir dir;
    const std::string input = e2e::tool_call("velto_log", R"({"from":5})") + "\n";
    const e2e::RunResult piped = e2e::run({.args = {node.url()}, .input = input});
    const e2e::RunResult filed = e2e::run({.args = {node.url()},
                                           .input = input,
                                           .env = {{"OUT", dir.file("out")}},
                                           .launcher = {"/bin/sh", "-c", R"("$0" "$@" > "$OUT" && cat "$OUT")"}});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(filed.status, 0);
    EXPECT_GE(piped.out.size(), 6'000'000u);
    EXPECT_TRUE(piped.out == filed.out);
}

// Room for a large answer is reserved address space; under a limit on it
// (ulimit -v, as some sandboxes set) velto-mcp reserves less and still answers.
TEST(Node, LargeAnswerUnderALimitOnTheAddressSpace) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer cannot run under a limit on the address space";
#endif
    const e2e::VeltoNode node({"--log-body-bytes", "3000000", "--log-body-layout", "unsorted"});
    const e2e::RunResult r = e2e::run({.args = {node.url()},
                                       .input = e2e::tool_call("velto_log", R"({"from":5})") + "\n",
                                       .launcher = {"/bin/sh", "-c", "ulimit -v 400000 && exec \"$0\" \"$@\""}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const e2e::ToolResult result = e2e::tool_result(r.out);
    EXPECT_GE(result.text.size(), 3'000'000u);
    EXPECT_EQ(result.structured.at("body"), Json::parse(result.text));
}

TEST(Node, TransportFailures) {
    const e2e::VeltoNode node;
    const e2e::ClosedPort closed;
    struct Case {
        std::string name;
        std::string url;
        Json script;  // null: nothing scripted
        std::string message;
    };
    const Case cases[] = {
        {"connection refused", closed.url(), nullptr, e2e::NODE_UNREACHABLE},
        {"connection dropped mid-body", node.url(), {{"body", "{\"a\":\"0123456789\"}"}, {"close_mid_body", true}},
         e2e::NODE_UNREACHABLE},
        {"non-UTF-8 body", node.url(), {{"body_hex", "22ff22"}}, "the velto node returned non-UTF-8 data"},
    };
    for (const Case& c : cases) {
        if (!c.script.is_null()) node.script(c.script);
        const e2e::ToolResult result = call({c.url}, e2e::tool_call("velto_schema"));
        EXPECT_EQ(result.text, c.message) << c.name;
        EXPECT_EQ(result.structured, e2e::transport_failure()) << c.name;
        EXPECT_TRUE(result.is_error) << c.name;
    }
}

}  // namespace
