// The JSON-RPC envelope, the two lifecycle schemes, the tool list and the
// tool-call replies that need no node, byte for byte as a client reads them.

#include "harness.hpp"
#include "shared/expected.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Loopback address handed to velto-mcp as its node. Nothing has to listen there: the runs in this
// file replace PATH with a directory that holds either no curl or a fake one.
const std::string API = "http://127.0.0.1:9";
// Members of a result object without braces. It is spliced in right after the opening brace, and
// the text behind it brings its own comma.
const std::string& META = expected::META;
// This and CAPS are single members without braces or commas, so a test can send either alone or
// join them with "," inside meta_params.
const std::string V2026 = R"("io.modelcontextprotocol/protocolVersion":"2026-07-28")";
const std::string CAPS = R"("io.modelcontextprotocol/clientCapabilities":{})";

// The id and params go in as raw JSON text, so a test can send ids such as null, [1] or 1.5, and a
// string id must bring its own quotes. The method is quoted here but not escaped. For example,
// req("7", "nope") gives {"jsonrpc":"2.0","id":7,"method":"nope"}.
std::string req(const std::string& id, const std::string& method, const std::string& params = "") {
    std::string line = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + "\"";
    // Empty text leaves the member out altogether, which is a different case from sending "{}" or
    // "[]".
    if (!params.empty()) line += R"(,"params":)" + params;
    return line + "}";
}

// Replies are compared byte for byte, so the members stand in the sorted order the program writes:
// error, id, jsonrpc. The id is JSON text as the reply should show it, and the message is not
// escaped, so it must hold no quotes or backslashes.
std::string error(const std::string& id, int code, const std::string& message) {
    return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":")" + message + R"("},"id":)" + id +
           R"(,"jsonrpc":"2.0"})";
}

// Needs its own text because the data member sorts between code and message, where error() has no
// place for it.
std::string unsupported(const std::string& id) {
    return R"({"error":{"code":-32022,"data":{"supported":["2026-07-28","2025-11-25","2025-06-18"]},)"
           R"("message":"Unsupported protocol version"},"id":)" +
           id + R"(,"jsonrpc":"2.0"})";
}

// A call that fails inside a tool is still a JSON-RPC success: a result with isError true, not an
// error member. The status is null because no HTTP answer exists. The message is inserted
// unescaped, so backticks are fine but double quotes are not.
std::string tool_error(const std::string& id, const std::string& message) {
    return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{)" + META + R"(,"content":[{"text":")" + message +
           R"(","type":"text"}],"isError":true,"resultType":"complete",)"
           R"("structuredContent":{"error":"node_transport_failed","status":null}}})";
}

// Takes the bare version and adds the quotes, since the shared helper expects JSON text. An empty
// version thus becomes "" and not a gap in the reply.
std::string initialize_reply(const std::string& id, const std::string& version) {
    return expected::initialize_reply(id, "\"" + version + "\"");
}

// The id is fixed in the text, so a request expected to get this reply must be sent with id 2.
const std::string DISCOVER_REPLY_ID_2 =
    R"({"id":2,"jsonrpc":"2.0","result":{)" + META + R"(,"cacheScope":"public","capabilities":{"tools":{}},"instructions":"Use signed operations for writes; git push is the compatibility path.","resultType":"complete","supportedVersions":["2026-07-28","2025-11-25","2025-06-18"],"ttlMs":300000}})";

const std::string PING_REPLY_ID_2 =
    R"({"id":2,"jsonrpc":"2.0","result":{)" + META + R"(,"resultType":"complete"}})";

// This text and the next go through error() unescaped, and each is matched to the last byte.
const std::string DISCOVER_NEEDS_META = "server/discover needs 2026-07-28 request metadata";
const std::string CAPS_NEEDED = "2026-07-28 requests need clientCapabilities metadata";

// Returns a complete params object. Several members must already be joined with commas: V2026 +
// "," + CAPS gives one _meta object with both keys.
std::string meta_params(const std::string& members) { return R"({"_meta":{)" + members + "}}"; }

// No curl can be found, so nothing here can reach a node.
const std::string& empty_path_dir() {
    // Made on the first call and kept until the test program ends, so the sessions share one
    // directory and it still exists whenever a child searches PATH. Nothing may be written into
    // it, or a lookup of curl could succeed.
    static const e2e::TempDir dir;
    return dir.path();
}

// One process gets the whole list as its input, so state left by an early request would show in
// the replies to later ones.
e2e::RunResult session(const std::vector<std::string>& requests) {
    return e2e::run({.args = {API}, .input = e2e::lines(requests), .env = {{"PATH", empty_path_dir()}}});
}

// Drops the line feeds and adds no empty item after a final one. "a\nb\n" and "a\nb" both give two
// items, so a caller that cares about the last line feed has to check it on the raw output.
std::vector<std::string> split_lines(const std::string& out) {
    std::vector<std::string> result;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

// Both texts are single lines without their line feed. The reply is the exact text expected, not a
// value to be parsed and compared.
struct Exchange {
    std::string request;
    std::string reply;
};

// All requests go through one process; each must be answered by its own line.
void expect_replies(const std::vector<Exchange>& exchanges) {
    // An ASSERT that fails below returns from this helper only, and the calling test then carries
    // on with its next statement.
    std::vector<std::string> requests;
    for (const Exchange& e : exchanges) requests.push_back(e.request);
    const e2e::RunResult r = session(requests);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Must come before back(), which is undefined on an empty string.
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    const std::vector<std::string> replies = split_lines(r.out);
    // Guards the indexing below. A missing or extra reply would also shift the later pairs and
    // blame the wrong requests, so the whole output is printed instead.
    ASSERT_EQ(replies.size(), exchanges.size()) << r.out;
    // Pairs are matched by position and not by id, so replies must come in the order of the
    // requests. This is what lets many exchanges use the same id.
    for (std::size_t i = 0; i < exchanges.size(); ++i)
        EXPECT_EQ(replies[i], exchanges[i].reply) << "request: " << exchanges[i].request;
}

// The golden reply names the version it was recorded at; the build under test
// reports its own.
std::string golden_tools_list() {
    // If the file cannot be opened the text stays empty, no version is found in it, and the empty
    // string is returned for the caller's comparison to reject.
    std::ifstream in(e2e::required_env("VELTO_GOLDEN_DIR") + "/tools_list.json", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string golden = text.str();
    const std::string recorded = R"({"name":"velto-mcp","version":")";
    const std::size_t start = golden.find(recorded);
    // If start is npos the sum wraps round to a small offset. That search does no harm, because
    // its result is dropped by the check on the next line.
    const std::size_t end = golden.find("\"}", start + recorded.size());
    if (start == std::string::npos || end == std::string::npos) return golden;
    // The two extra bytes cover the closing "\"}", so the whole object is replaced. With start at
    // 100 and a five-character version, the 31-byte prefix puts end at 136 and 38 bytes are
    // replaced.
    return golden.replace(start, end + 2 - start, expected::SERVER_INFO);
}

TEST(Envelope, RepliesToDefectiveAndUnknownRequests) {
    expect_replies({
        {"{}", error("null", -32600, "Invalid Request")},
        {R"([{"jsonrpc":"2.0","id":1,"method":"tools/list"}])", error("null", -32600, "Invalid Request")},
        {R"("tools/list")", error("null", -32600, "Invalid Request")},
        {"null", error("null", -32600, "Invalid Request")},
        {"7", error("null", -32600, "Invalid Request")},
        {req("null", "tools/list"), error("null", -32600, "Invalid Request")},
        {req("true", "tools/list"), error("true", -32600, "Invalid Request")},
        {req("false", "tools/list"), error("false", -32600, "Invalid Request")},
        {req("[1]", "tools/list"), error("[1]", -32600, "Invalid Request")},
        {req(R"({"b":1,"a":[]})", "tools/list"), error(R"({"a":[],"b":1})", -32600, "Invalid Request")},
        {R"({"jsonrpc":2.0,"id":3,"method":"tools/list"})", error("3", -32600, "Invalid Request")},
        {R"({"jsonrpc":"2.00","id":3,"method":"tools/list"})", error("3", -32600, "Invalid Request")},
        {R"({"jsonrpc":"2.0 ","id":"x","method":"tools/list"})", error(R"("x")", -32600, "Invalid Request")},
        {R"({"id":3,"method":"tools/list"})", error("3", -32600, "Invalid Request")},
        {R"({"jsonrpc":"2.0","id":3})", error("3", -32600, "Invalid Request")},
        {R"({"jsonrpc":"2.0","id":3,"method":["tools/list"]})", error("3", -32600, "Invalid Request")},
        {R"({"method":"tools/list"})", error("null", -32600, "Invalid Request")},
        {R"({"jsonrpc":"2.0","id":1,"method":"nope"} x)", error("null", -32700, "Parse error")},
        {R"({"jsonrpc":"2.0","id":1,"method":"nope"}{})", error("null", -32700, "Parse error")},
        {R"({"jsonrpc":"2.0","id":1,"method":"nope")", error("null", -32700, "Parse error")},
        {R"({'jsonrpc':'2.0'})", error("null", -32700, "Parse error")},
        {req("7", "nope"), error("7", -32601, "Method not found")},
        {req("7", ""), error("7", -32601, "Method not found")},
        {req("7", "Tools/list"), error("7", -32601, "Method not found")},
        {req("7", "notifications/initialized"), error("7", -32601, "Method not found")},
        {req("7", "nope", meta_params(R"("io.modelcontextprotocol/protocolVersion":"2025-06-18")")),
         unsupported("7")},
        {req("1.5", "nope"), error("1.5", -32601, "Method not found")},
        {req("-3", "nope"), error("-3", -32601, "Method not found")},
        {req("18446744073709551615", "nope"), error("18446744073709551615", -32601, "Method not found")},
        {req(R"("abc")", "nope"), error(R"("abc")", -32601, "Method not found")},
        {req(R"("\t\u0001\"\\\/\u00e9")", "nope"),
         error(R"("\t\u0001\"\\/)" "\xC3\xA9\"", -32601, "Method not found")},
        {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"nope","method":"x"})", error("2", -32601, "Method not found")},
        {R"({"jsonrpc":"2.0","id":4,"method":"nope","extra":[1,2]})", error("4", -32601, "Method not found")},
    });
}

// A message without an id gets no reply even where its method is unknown or its metadata is wrong,
// and the key is case-sensitive, so "ID" does not count as one. The second run sends the same call
// with an id as a control.
TEST(Envelope, NotificationsAreNeitherAnsweredNorRun) {
    // A curl that leaves a mark: the tools/call notifications must not start it.
    const e2e::TempDir tools;
    const std::string mark = tools.file("curl-ran");
    // Prints what the program expects from curl: the body, a line feed and the status, here {} and
    // 200. Mode 0700 makes the script executable, and PATH holds only this directory, so it relies
    // on echo and printf being built into the shell.
    tools.write("curl", "#!/bin/sh\necho x >> '" + mark + "'\nprintf '{}\\n200'\n", 0700);
    // Starts with a comma and closes the request object, so the same call can follow a prefix with
    // or without an id.
    const std::string call_schema = R"(,"method":"tools/call","params":{"name":"velto_schema"}})";
    const std::vector<std::string> notifications = {
        R"({"jsonrpc":"2.0")" + call_schema,
        R"({"jsonrpc":"2.0","ID":1)" + call_schema,
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
        R"({"jsonrpc":"2.0","method":"nope","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":5}}})",
        R"({"jsonrpc":"2.0","method":"initialize"})",
        R"({"jsonrpc":"2.0","method":"ping"})",
    };
    const e2e::RunResult quiet = e2e::run({.args = {API}, .input = e2e::lines(notifications), .env = {{"PATH", tools.path()}}});
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.status, 0);
    // Opening for reading fails if the file was never created, so this holds only when the fake
    // curl did not start.
    EXPECT_FALSE(std::ifstream(mark).good()) << "a notification made a node request";

    // The same fake does run for a request, so its silence above means something.
    const e2e::RunResult called =
        e2e::run({.args = {API}, .input = e2e::lines({R"({"jsonrpc":"2.0","id":1)" + call_schema}),
                  .env = {{"PATH", tools.path()}}});
    EXPECT_NE(called.out.find(R"("structuredContent":{"body":{},"status":200})"), std::string::npos) << called.out;
    EXPECT_TRUE(std::ifstream(mark).good());
}

// The initialize reply is spelled out here instead of built by initialize_reply, so a mistake in
// that helper cannot hide itself. The third request names a version from the supported list and is
// still refused: in request metadata only 2026-07-28 is accepted.
TEST(Lifecycle, InitializeAndDiscoverMatchTheWireExamples) {
    const std::string discover = req("2", "server/discover", meta_params(V2026 + "," + CAPS));
    expect_replies({
        {req("1", "initialize", R"({"protocolVersion":"2025-06-18"})"),
         R"({"id":1,"jsonrpc":"2.0","result":{)" + META + R"(,"capabilities":{"tools":{}},"instructions":"Use signed operations for writes; git push is the compatibility path.","protocolVersion":"2025-06-18","resultType":"complete","serverInfo":)" + expected::SERVER_INFO + "}}"},
        {discover, DISCOVER_REPLY_ID_2},
        {req("3", "tools/list", meta_params(R"("io.modelcontextprotocol/protocolVersion":"2025-11-25")")),
         R"({"error":{"code":-32022,"data":{"supported":["2026-07-28","2025-11-25","2025-06-18"]},"message":"Unsupported protocol version"},"id":3,"jsonrpc":"2.0"})"},
    });
}

// Only the type of protocolVersion is checked: any string is echoed, even "", while a number, a
// missing member or params that are an array give -32602. Request 3 carries a _meta version that
// would make other methods fail, and request 8 shows that a version in _meta does not stand in for
// protocolVersion.
TEST(Lifecycle, InitializeEchoesAnyVersionAndSkipsTheMetadataCheck) {
    expect_replies({
        {req("1", "initialize", R"({"protocolVersion":"1999-01-01"})"), initialize_reply("1", "1999-01-01")},
        {req("2", "initialize", R"({"protocolVersion":""})"), initialize_reply("2", "")},
        {req("3", "initialize", R"({"protocolVersion":"2026-07-28","clientInfo":{"name":"x"},"capabilities":5,)"
                                R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2024-01-01"}})"),
         initialize_reply("3", "2026-07-28")},
        {req("4", "initialize", R"({"protocolVersion":"2025-06-18"})"), initialize_reply("4", "2025-06-18")},
        {req("5", "initialize", R"({"protocolVersion":20250618})"),
         error("5", -32602, "initialize needs protocolVersion")},
        {req("6", "initialize"), error("6", -32602, "initialize needs protocolVersion")},
        {req("7", "initialize", R"(["2025-06-18"])"), error("7", -32602, "initialize needs protocolVersion")},
        {req("8", "initialize", R"({"_meta":{)" + V2026 + "," + CAPS + "}}"),
         error("8", -32602, "initialize needs protocolVersion")},
    });
}

// The check looks at the version first. Absent, it lets the request through unless the method is
// server/discover, and capabilities alone do not change that. If it is 2026-07-28,
// clientCapabilities must be an object. Anything else present, null included, is unsupported. The
// method is looked up last: "nope" with V2026 alone gives the capabilities error, and with CAPS
// added gives "Method not found".
TEST(Lifecycle, EveryBranchOfTheRequestMetadataCheck) {
    const std::string discover_ok = DISCOVER_REPLY_ID_2;
    const std::string unsupported_2 = unsupported("2");
    expect_replies({
        // No metadata: every method but server/discover is served.
        {req("2", "server/discover"), error("2", -32602, DISCOVER_NEEDS_META)},
        {req("2", "server/discover", "[]"), error("2", -32602, DISCOVER_NEEDS_META)},
        {req("2", "server/discover", R"({"_meta":{}})"), error("2", -32602, DISCOVER_NEEDS_META)},
        {req("2", "server/discover", R"({"_meta":"2026-07-28"})"), error("2", -32602, DISCOVER_NEEDS_META)},
        {req("2", "server/discover", meta_params(R"("other":1)")), error("2", -32602, DISCOVER_NEEDS_META)},
        {req("2", "server/discover", meta_params(CAPS)), error("2", -32602, DISCOVER_NEEDS_META)},
        // The current version with capabilities, an empty object included.
        {req("2", "server/discover", meta_params(V2026 + "," + CAPS + R"(,"other":null)")), discover_ok},
        {req("2", "server/discover", meta_params(V2026 + R"(,"io.modelcontextprotocol/clientCapabilities":{"x":1})")),
         discover_ok},
        // The current version without usable capabilities.
        {req("2", "server/discover", meta_params(V2026)), error("2", -32602, CAPS_NEEDED)},
        {req("2", "tools/list", meta_params(V2026 + R"(,"io.modelcontextprotocol/clientCapabilities":"{}")")),
         error("2", -32602, CAPS_NEEDED)},
        {req("2", "tools/call", meta_params(V2026 + R"(,"io.modelcontextprotocol/clientCapabilities":null)")),
         error("2", -32602, CAPS_NEEDED)},
        // Any other version, listed or not, string or not, hides the method.
        {req("2", "tools/list", meta_params(R"("io.modelcontextprotocol/protocolVersion":"2025-11-25",)" + CAPS)),
         unsupported_2},
        {req("2", "server/discover", meta_params(R"("io.modelcontextprotocol/protocolVersion":"2025-06-18")")),
         unsupported_2},
        {req("2", "tools/list", meta_params(R"("io.modelcontextprotocol/protocolVersion":20260728,)" + CAPS)),
         unsupported_2},
        {req("2", "tools/call", meta_params(R"("io.modelcontextprotocol/protocolVersion":null)")), unsupported_2},
        {req("2", "nope", meta_params(R"("io.modelcontextprotocol/protocolVersion":"2026-07-29")")), unsupported_2},
        {req("2", "nope", meta_params(V2026)), error("2", -32602, CAPS_NEEDED)},
        {req("2", "nope", meta_params(V2026 + "," + CAPS)), error("2", -32601, "Method not found")},
        // ping is answered with an empty result, whatever else its params hold.
        {req("2", "ping"), PING_REPLY_ID_2},
        {req("2", "ping", R"({"_meta":{"progressToken":7},"echo":[1]})"), PING_REPLY_ID_2},
        {req("2", "ping", meta_params(V2026 + "," + CAPS)), PING_REPLY_ID_2},
        {req("2", "ping", meta_params(V2026)), error("2", -32602, CAPS_NEEDED)},
        {req("2", "ping", meta_params(R"("io.modelcontextprotocol/protocolVersion":"2025-06-18")")), unsupported_2},
    });
}

// The golden text must carry id 1 and its final line feed, because copies of it are joined and
// compared with the whole output. The first two requests are identical, to show that a repeated
// listing does not change.
TEST(ToolList, EqualsTheGoldenReplyWhateverTheValidMetadataOrParams) {
    const std::string golden = golden_tools_list();
    // Left without its closing brace so that each request can add params or just close it.
    const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list")";
    const std::vector<std::string> requests = {
        list + "}",
        list + "}",
        list + R"(,"params":)" + meta_params(V2026 + "," + CAPS) + "}",
        list + R"(,"params":)" + meta_params(CAPS) + "}",
        list + R"(,"params":{"cursor":"x"}})",
        list + R"(,"params":"x"})",
    };
    const e2e::RunResult r = session(requests);
    std::string expected;
    for (std::size_t i = 0; i < requests.size(); ++i) expected += golden;
    // Compared inside EXPECT_TRUE so that a failure prints the first 2000 bytes and not both long
    // texts.
    EXPECT_TRUE(r.out == expected) << r.out.substr(0, 2000);
    EXPECT_EQ(r.status, 0);
}

// A missing name or unknown tool is a JSON-RPC error, while bad arguments to a known tool give a
// tool result with isError. The name is checked first, so velto_nope with null arguments is still
// "Unknown tool". Absent arguments count as an empty object, but an explicit null does not. 1e2 is
// refused for `from` because it is written as a floating-point number, although its value is
// whole. With both a bad limit and no reviewer, the missing reviewer is what gets reported.
TEST(ToolCall, RepliesThatNeedNoNode) {
    const auto call = [](const std::string& params) { return req("1", "tools/call", params); };
    const std::string no_name = "tools/call needs a tool name";
    const std::string not_object = "tool arguments must be a JSON object";
    const std::string bad_from = "`from` must be a string or integer";
    expect_replies({
        {req("1", "tools/call"), error("1", -32602, no_name)},
        {call("{}"), error("1", -32602, no_name)},
        {call("[]"), error("1", -32602, no_name)},
        {call(R"({"arguments":{}})"), error("1", -32602, no_name)},
        {call(R"({"name":5})"), error("1", -32602, no_name)},
        {call(R"({"name":null})"), error("1", -32602, no_name)},
        {call(R"({"name":["velto_schema"]})"), error("1", -32602, no_name)},
        {call(R"({"name":"velto_nope"})"), error("1", -32602, "Unknown tool")},
        {call(R"({"name":"Velto_Schema"})"), error("1", -32602, "Unknown tool")},
        {call(R"({"name":"velto_schema "})"), error("1", -32602, "Unknown tool")},
        {call(R"({"name":"velto_nope","arguments":null})"), error("1", -32602, "Unknown tool")},
        {call(R"({"name":"velto_schema","arguments":null})"), tool_error("1", not_object)},
        {call(R"({"name":"velto_submit","arguments":[]})"), tool_error("1", not_object)},
        {call(R"({"name":"velto_log","arguments":"{\"from\":1}"})"), tool_error("1", not_object)},
        {call(R"({"name":"velto_view","arguments":0})"), tool_error("1", not_object)},
        {call(R"({"name":"velto_schema","arguments":{"x":null}})"), tool_error("1", "this tool takes no arguments")},
        {call(R"({"name":"velto_log","arguments":{}})"), tool_error("1", "missing `from` argument")},
        {call(R"({"name":"velto_log"})"), tool_error("1", "missing `from` argument")},
        {call(R"({"name":"velto_log","arguments":{"from":1.5}})"), tool_error("1", bad_from)},
        {call(R"({"name":"velto_log","arguments":{"from":null}})"), tool_error("1", bad_from)},
        {call(R"({"name":"velto_log","arguments":{"from":1e2}})"), tool_error("1", bad_from)},
        {call(R"({"name":"velto_reviews","arguments":{"limit":false}})"),
         tool_error("1", "missing `reviewer` argument")},
        // With arguments that pass, the call reaches for curl, which is not there.
        {call(R"({"name":"velto_schema","arguments":{}})"), tool_error("1", "could not start curl")},
    });
}

}  // namespace
