// The message loop seen from the client's pipes: framing of lines, order of
// replies, and how the process ends.

#include "harness.hpp"
#include "launch.hpp"
#include "shared/expected.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Passed to the process as its only argument. No reply expected in these tests depends on an
// answer from this address.
const std::string API = "http://127.0.0.1:9";

// The method is unknown on purpose: the error reply carries the id back, so a run's output shows
// which lines were handled and in what order.
std::string request(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"nope"})";
}

// Output is compared byte for byte, so the order of the keys and the final LF are part of what is
// expected.
std::string not_found(int id) {
    return R"({"error":{"code":-32601,"message":"Method not found"},"id":)" + std::to_string(id) +
           R"(,"jsonrpc":"2.0"})" + "\n";
}

// The id is null because a line that does not parse yields no id to echo.
const std::string PARSE_ERROR = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"
                                "\n";

// `version_json` is spliced in as raw JSON, so the caller supplies the quotes and any escapes.
std::string initialize_request(const std::string& version_json) {
    return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)" + version_json + "}}";
}

// The "1" must match the id fixed in `initialize_request`.
std::string initialize_reply(const std::string& version_json) { return expected::initialize_reply("1", version_json) + "\n"; }

e2e::RunResult session(const std::string& input, bool close_stdout_early = false) {
    return e2e::run({.args = {API}, .input = input, .close_stdout_early = close_stdout_early});
}

TEST(MessageLoop, EmptyInputEndsAtOnceWithoutOutput) {
    const e2e::RunResult r = session("");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

struct Transcript {
    std::string label;
    std::string input;
    std::string out;
};

TEST(MessageLoop, AnswersEachLineInOrderAndEndsWithStatusZero) {
    const std::string notification = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
    // The white-space input splits at its two LFs into an empty line and a line of space, tab,
    // space, hence two parse errors before reply 4. With a lone CR, requests 7 and 8 form one line
    // holding two JSON documents, so a single parse error answers both.
    const Transcript cases[] = {
        {"two requests at once", request(1) + "\n" + request(2) + "\n", not_found(1) + not_found(2)},
        {"a notification gets nothing", notification + "\n" + request(3) + "\n", not_found(3)},
        {"empty and white-space lines are messages", "\n \t \n" + request(4) + "\n",
         PARSE_ERROR + PARSE_ERROR + not_found(4)},
        {"CRLF ends a line like LF", request(5) + "\r\n" + request(6) + "\r\n", not_found(5) + not_found(6)},
        {"a CR without LF is not a line end", request(7) + "\r" + request(8) + "\n", PARSE_ERROR},
        {"a last line without LF", request(9) + "\n" + request(10), not_found(9) + not_found(10)},
        {"a last notification without LF", notification, ""},
    };
    for (const Transcript& c : cases) {
        const e2e::RunResult r = session(c.input);
        EXPECT_EQ(r.out, c.out) << c.label;
        EXPECT_EQ(r.status, 0) << c.label;
        EXPECT_EQ(r.err, "") << c.label;
    }
}

TEST(MessageLoop, EscapedLineBreaksKeepAReplyOnOneLine) {
    const e2e::RunResult r = session(initialize_request(R"("a\nb\r\nc\u2028")") + "\n");
    EXPECT_EQ(r.out, initialize_reply("\"a\\nb\\r\\nc\xE2\x80\xA8\""));
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    EXPECT_EQ(r.status, 0);
}

TEST(MessageLoop, InvalidUtf8EndsTheLoopAfterEarlierReplies) {
    const std::string bad_lines[] = {
        "\xFF",
        R"({"jsonrpc":"2.0","id":2,"method":")" "\xC3\x28" R"("})",  // a lead byte without its continuation
        "\"\xC0\xAF\"",                                              // overlong "/"
        "\"\xED\xA0\x80\"",                                          // a surrogate
        "\"\xF4\x90\x80\x80\"",                                      // above U+10FFFF
        "\xE2\x82",                                                  // cut short at the end of input
    };
    for (const std::string& bad : bad_lines) {
        // The bad line stands between two good requests: reply 1 must already be out, and the
        // absence of a reply 3 shows that nothing after the bad line is handled.
        const e2e::RunResult r = session(request(1) + "\n" + bad + "\n" + request(3) + "\n");
        EXPECT_EQ(r.out, not_found(1)) << bad;
        EXPECT_EQ(r.err, "velto-mcp: stdio failed: stream did not contain valid UTF-8\n") << bad;
        EXPECT_EQ(r.status, 1) << bad;
    }
}

TEST(MessageLoop, ClosedStdoutEndsWithStatusOneNotBySignal) {
    const e2e::RunResult r = session(request(1) + "\n" + request(2) + "\n", /*close_stdout_early=*/true);
    // Writing to a pipe without a reader raises SIGPIPE, which kills a process by default; signal
    // 0 with status 1 shows that the failed write was reported as an error instead.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, e2e::reader_gone_message());
}

// Input that is already at its end is read before the lost reader counts:
// no reply was due, so none was lost.
TEST(MessageLoop, InputAtItsEndWithNobodyReadingEndsCleanly) {
    const e2e::RunResult r = session("", /*close_stdout_early=*/true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(MessageLoop, ReadsAMultiMegabyteLineWhole) {
    // Multi-byte characters land on every read boundary somewhere in 3 MB.
    std::string version = "\"";
    while (version.size() < 3'000'000) version += "ab\xE2\x82\xAC";  // "ab€"
    // From the opening quote, 600,000 units of five bytes bring the text to 3,000,001 bytes; this
    // quote makes it 3,000,002.
    version += "\"";
    const e2e::RunResult r = session(initialize_request(version) + "\n" + request(2) + "\n");
    // A plain comparison keeps a failure from printing megabytes of text. Reply 2 shows that the
    // line after the long one is still framed correctly.
    EXPECT_TRUE(r.out == initialize_reply(version) + not_found(2)) << "output of " << r.out.size() << " bytes";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

}  // namespace
