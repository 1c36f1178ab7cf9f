// velto-mcp with the real curl against the stand-in node: what the node
// receives, and how its answers come back as tool results.

#include "harness.hpp"
#include "tool_calls.hpp"
#include "velto_node.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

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

// The bound on what is read of a node's answer, and the tool errors of an
// answer that does not fit.
constexpr std::uint64_t ANSWER_BOUND = std::uint64_t{256} << 20;
const std::string TOO_LARGE = "the velto node's answer is larger than 256 MiB";
const std::string BEYOND_MEMORY =
    "the velto node's answer does not fit in the memory velto-mcp may use: ask the node for less, for example "
    "with a smaller limit or a narrower query";
const std::string TOOLS_LIST = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";

// A node answer that is one JSON string of `bytes` bytes, quotes included,
// or a string without end when `bytes` is 0.
Json string_answer(std::uint64_t bytes) {
    Json script = {{"body", "\""}, {"repeat", "abcdefgh"}};
    if (bytes > 0) {
        script["repeat_bytes"] = bytes - 2;
        script["tail"] = "\"";
    }
    return script;
}

bool holds_tools(const std::string& reply_line) { return Json::parse(reply_line).at("result").contains("tools"); }

// Past the bound curl is killed and reaped, the body file removed, and the
// next request is answered.
TEST(Node, AnswersPastTheBoundAreToolErrorsAndTheSessionGoesOn) {
    const e2e::VeltoNode node;
    const e2e::TempDir tmp;
    e2e::Session session({node.url()}, {{"TMPDIR", tmp.path()}});
    std::vector<std::pair<std::string, Json>> cases = {
        {"an endless body", string_answer(0)},
        {"a 300 MiB body", string_answer(std::uint64_t{300} << 20)},
    };
#ifndef __SANITIZE_ADDRESS__  // the densest tape, a word every two bytes, takes minutes under AddressSanitizer
    cases.emplace_back("an endless [0,0,...", Json{{"body", "["}, {"repeat", "0,"}});
#endif
    for (const auto& [name, script] : cases) {
        node.script(script);
        const std::string reply = session.call(e2e::tool_call("velto_submit", R"({"payload_hex":"ab","key_id":"k1"})"),
                                                std::chrono::minutes(5));  // 256 MiB read, slowly under a sanitizer
        const e2e::ToolResult result = e2e::tool_result(reply);
        EXPECT_EQ(result.text, TOO_LARGE) << name;
        EXPECT_EQ(result.structured, e2e::transport_failure()) << name;
        EXPECT_TRUE(result.is_error) << name;
        EXPECT_EQ(e2e::children_of(session.pid()), std::vector<pid_t>{}) << name;
        EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << name;
        EXPECT_TRUE(holds_tools(session.call(TOOLS_LIST))) << name;
    }
}

// curl's output at the bound (the body, a line feed, "200") comes back whole:
// its reply differs from that of a short string of the same kind only by the
// string's length, twice over (as text and as value).
TEST(Node, AnAnswerAtTheBoundComesBackWhole) {
    const e2e::VeltoNode node;
    const std::uint64_t body_bytes = ANSWER_BOUND - 4;
    const std::string input = e2e::tool_call("velto_schema") + "\n";
    node.script(string_answer(10));
    const e2e::RunResult small = e2e::run({.args = {node.url()}, .input = input});
    node.script(string_answer(body_bytes));
    const e2e::RunResult large = e2e::run({.args = {node.url()}, .input = input});
    ASSERT_EQ(large.status, 0);
    EXPECT_EQ(large.err, "");
    ASSERT_EQ(large.out.size(), small.out.size() + 2 * (body_bytes - 10));
    // What lies before, between and after the two copies of the string.
    const std::size_t text_at = small.out.find("abcdefgh");
    const std::size_t between_from = small.out.find("\\\"\"", text_at);
    const std::size_t value_at = small.out.find("abcdefgh", between_from);
    const std::size_t after = small.out.find('"', value_at);
    EXPECT_EQ(large.out.substr(0, text_at), small.out.substr(0, text_at));
    EXPECT_NE(large.out.find(small.out.substr(between_from, value_at - between_from)), std::string::npos);
    EXPECT_TRUE(large.out.ends_with(small.out.substr(after)));
    EXPECT_EQ(large.out.find('\n'), large.out.size() - 1);
}

// Under a limit on the address space (ulimit -v, as some sandboxes and CI
// runners set), set in the child before velto-mcp starts: what fits is
// answered, what does not is a tool error, and the session goes on.
TEST(Node, AnswersUnderALimitOnTheAddressSpace) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow memory, so it cannot run under such a limit";
#endif
    const e2e::VeltoNode node({"--log-body-bytes", "3000000", "--log-body-layout", "unsorted"});
    struct Case {
        std::string name;
        int limit_kib;
        Json script;  // null: the 3 MB log page
        std::string error;  // empty: the answer comes back
    };
    const Json one_kb = {{"body", "{\"a\":\"" + std::string(1000, 'x') + "\"}"}};
    const Case cases[] = {
        {"a 1 KB answer under 128 MiB", 131072, one_kb, ""},
        {"a 3 MB answer under 390 MiB", 400000, nullptr, ""},
        {"a 100 MB answer under 128 MiB", 131072, string_answer(100'000'000), BEYOND_MEMORY},
        // Fits only where every thread shares one heap: an arena of the message thread's own takes 64 MiB.
        {"a 20 MB answer under 128 MiB", 131072, string_answer(20'000'000), ""},
        // Its tape takes four times the text: more than its share.
        {"20 MB of [0,0,...] under 128 MiB", 131072,
         Json{{"body", "["}, {"repeat", "0,"}, {"repeat_bytes", 20'000'000}, {"tail", "0]"}}, BEYOND_MEMORY},
    };
    for (const Case& c : cases) {
        if (!c.script.is_null()) node.script(c.script);
        const e2e::RunResult r = e2e::run(
            {.args = {node.url()},
             .input = e2e::lines({e2e::tool_call("velto_log", R"({"from":5})"), TOOLS_LIST}),
             .launcher = {"/bin/sh", "-c", "ulimit -v " + std::to_string(c.limit_kib) + " && exec \"$0\" \"$@\""}});
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        const std::size_t lf = r.out.find('\n');
        ASSERT_NE(lf, std::string::npos) << c.name;
        const e2e::ToolResult result = e2e::tool_result(r.out.substr(0, lf));
        if (c.error.empty()) {
            EXPECT_GE(result.text.size(), 1000u) << c.name;
            EXPECT_EQ(result.structured.at("body"), Json::parse(result.text)) << c.name;
        } else {
            EXPECT_EQ(result.text, c.error) << c.name;
            EXPECT_EQ(result.structured, e2e::transport_failure()) << c.name;
        }
        EXPECT_TRUE(holds_tools(r.out.substr(lf + 1))) << c.name;
    }
}

// A client may hand velto-mcp a non-blocking pipe as its standard output and
// read it only later: velto-mcp waits for room instead of failing, whether
// the reply keeps the node's text (wire) or is written anew (unsorted).
TEST(Node, NonBlockingStandardOutputReadAfterAPauseGetsTheWholeReply) {
    for (const std::string layout : {"wire", "unsorted"}) {
        const e2e::VeltoNode node({"--log-body-bytes", "3000000", "--log-body-layout", layout});
        const e2e::RunResult expected =
            e2e::run({.args = {node.url()}, .input = e2e::tool_call("velto_log", R"({"from":5})") + "\n"});
        e2e::Process mcp({e2e::binary(), node.url()}, {}, e2e::Process::Stdout::NonBlocking);
        mcp.write(e2e::tool_call("velto_log", R"({"from":5})") + "\n");
        mcp.close_stdin();
        ASSERT_TRUE(mcp.wait_until_stdout_half_full(std::chrono::seconds(60))) << layout;
        EXPECT_TRUE(mcp.read_rest() == expected.out) << layout;  // megabytes: not printed
        EXPECT_EQ(mcp.wait(), 0) << layout;
    }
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
