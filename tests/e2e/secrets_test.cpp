// The token of the credentials file reaches curl on its stdin and nowhere
// else: not curl's command line or environment (as curl records them, and as
// /proc shows them while curl runs), not a body file, not a reply, not stderr.

#include "fake_curl.hpp"
#include "harness.hpp"
#include "leaks.hpp"
#include "session.hpp"
#include "tool_calls.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

const std::string API = "http://127.0.0.1:9";
// Long and distinctive, so that a plain substring search cannot match by chance.
const std::string TOKEN = "tok-9f27c1e4-do-not-leak";
// The exact text curl must get on stdin: an option line in curl's config file syntax, with the
// user and token taken from the `alice:` line of the credentials file.
const std::string CONFIG_LINE = "user = \"alice:" + TOKEN + "\"\n";

// velto_submit has to stay first, because the first test expects a body file in runs[0].
const std::string CALLS[] = {
    e2e::tool_call("velto_submit", R"({"payload_hex":"ab","key_id":"k1","workspace":"main"})"),
    e2e::tool_call("velto_log", R"({"from":5})"),
    e2e::tool_call("velto_schema"),
};

// `env` is a copy, and on a shared name the value from `more` wins.
e2e::EnvChanges merged(e2e::EnvChanges env, const e2e::EnvChanges& more) {
    for (const auto& [name, value] : more) env.insert_or_assign(name, value);
    return env;
}

bool holds_token(const std::string& text) { return text.find(TOKEN) != std::string::npos; }

void expect_no_token(const std::vector<std::string>& items, const std::string& what) {
    for (const std::string& item : items) EXPECT_FALSE(holds_token(item)) << what << ": " << item;
}

TEST(Secrets, TokenIsNotOnCurlsCommandLineOrEnvironmentWhileItRuns) {
    const e2e::TempDir tmp;
    tmp.write("auth", "# operators\nalice:" + TOKEN + "\n");
    const e2e::FakeCurl fake;
    // Without the delay curl could be gone before its /proc files are read.
    std::ofstream(*fake.env().at("FAKE_CURL_DIR") + "/sleep_ms") << 300;  // time to look at it
    // TMPDIR points into the test's own directory, which is removed with it.
    e2e::Process mcp({e2e::binary(), API, "--auth-file", tmp.file("auth")}, merged(fake.env(), {{"TMPDIR", tmp.path()}}));

    for (const std::string& call : CALLS) {
        SCOPED_TRACE(call);
        mcp.write(call + "\n");
        // This has to come between write and read_line: the reply is sent after curl has ended,
        // and by then there is no process left to inspect.
        const std::optional<pid_t> curl = e2e::wait_for_curl_child(mcp.pid());
        ASSERT_TRUE(curl.has_value());
        const std::string environment = e2e::proc_file(*curl, "environ");
        // Shows that the text read is the running fake's environment. An empty or too early read
        // would pass the token checks below without proving a thing.
        EXPECT_NE(environment.find("FAKE_CURL_DIR="), std::string::npos) << "not the fake curl's environment";
        EXPECT_FALSE(holds_token(environment));
        EXPECT_FALSE(holds_token(e2e::proc_file(*curl, "cmdline")));
        EXPECT_FALSE(holds_token(mcp.read_line()));
    }

    const std::vector<e2e::CurlRun> runs = fake.runs();
    // Ends the test on a wrong count, as runs[0] is used further down.
    ASSERT_EQ(runs.size(), std::size(CALLS));
    for (const e2e::CurlRun& run : runs) {
        EXPECT_EQ(run.stdin_text, CONFIG_LINE);  // where it belongs, so a leak would have been seen
        expect_no_token(run.argv, "argv");
        expect_no_token(run.env, "environment");
        // Calls without a body file have no value here, and the empty string stands in for it.
        EXPECT_FALSE(holds_token(run.body.value_or("")));
    }
    EXPECT_TRUE(runs[0].body.has_value());
}

// Every way a call can end, each with its own message: none carries the token.
TEST(Secrets, TokenIsInNoReplyOrDiagnostic) {
    // C3 opens a two-byte UTF-8 sequence, but 28 is "(" and not a continuation byte.
    const std::string INVALID_UTF8 = "{\"a\":\"\xC3\x28\"}\n200";
    struct Script {
        std::string name;
        std::string output;
        int exit_status;
    };
    // `output` is the body followed by the status on a last line, so "no status" is a body alone.
    // "curl failed" prints nothing and exits with a non-zero status.
    const Script scripts[] = {
        {"success", "{\"ok\":true}\n200", 0}, {"node error", "{\"error\":\"denied\"}\n403", 0},
        {"curl failed", "", 7},               {"invalid UTF-8", INVALID_UTF8, 0},
        {"no status", "{}", 0},
    };
    const e2e::TempDir tmp;
    tmp.write("auth", "alice:" + TOKEN + "\n");
    std::string transcript = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"
                             "\n";
    for (const std::string& call : CALLS) transcript += call + "\n";
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.name);
        // A fresh fake per script, so that the count of runs below starts from zero.
        const e2e::FakeCurl fake;
        fake.output(s.output);
        fake.exit_status(s.exit_status);
        const e2e::RunResult r = e2e::run({.args = {API, "--auth-file", tmp.file("auth")},
                                           .input = transcript,
                                           .env = merged(fake.env(), {{"TMPDIR", tmp.path()}})});
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(holds_token(r.out));
        EXPECT_EQ(r.err, "");
        // Each tool call reached curl exactly once, even after an earlier one failed; initialize
        // does not use curl and adds no run.
        EXPECT_EQ(fake.runs().size(), std::size(CALLS));
    }
}

// Start-up refuses these files with a fixed message that names no line.
TEST(Secrets, TokenIsInNoStartupMessage) {
    struct Case {
        std::string file;
        std::vector<std::string> extra_args;
    };
    // In order: two users with none chosen, a chosen user who is absent, the chosen user listed
    // twice, a quote in the token, a line without a colon, and the byte FF, which cannot occur in
    // UTF-8.
    const Case cases[] = {
        {"alice:" + TOKEN + "\nbob:" + TOKEN + "2\n", {}},
        {"alice:" + TOKEN + "\n", {"--auth-user", "carol"}},
        {"alice:" + TOKEN + "\nalice:" + TOKEN + "\n", {"--auth-user", "alice"}},
        {"alice:" + TOKEN + "\"\n", {}},
        {"alice:" + TOKEN + "\n" + TOKEN + "\n", {}},
        {"alice:" + TOKEN + "\xFF\n", {}},
    };
    const e2e::TempDir tmp;
    for (const Case& c : cases) {
        tmp.write("auth", c.file);
        std::vector<std::string> args{API, "--auth-file", tmp.file("auth")};
        args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
        const e2e::RunResult r = e2e::run({.args = args});
        // The status together with the prefix below shows a deliberate refusal, not a crash that
        // happened to print no token.
        EXPECT_EQ(r.status, 2) << c.file;
        EXPECT_TRUE(r.err.starts_with("velto-mcp: ")) << r.err;
        EXPECT_FALSE(holds_token(r.err)) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
