// The command line and the credentials file, seen from outside the process.

#include "fake_curl.hpp"
#include "harness.hpp"
#include "shared/expected.hpp"
#include "tool_calls.hpp"

#include <gtest/gtest.h>

#include <span>

namespace {

// Starts velto-mcp once per table row and compares its exit status, standard output and standard
// error with exact expected values. Two tests pass argument lists through check_outcomes; the
// third writes a credentials file, sends one tool call and also checks what a fake curl received
// on its stdin. In these tables 0 means help, version or a normal end, 2 a refused command line or
// credentials file, and 101 an argument that is not UTF-8. No row depends on another.
const std::string USAGE =
    "usage: velto-mcp <api> [--auth-file <path>] [--auth-user <name>]\n\n"
    "  Speaks MCP over stdin and stdout. Point an agent's MCP configuration at\n"
    "  it; it is not meant to be run at a prompt.\n";
// Nothing has to listen here: the command-line rows send no request, and the credentials test puts
// a fake curl in place of the real one.
const std::string API = "http://127.0.0.1:9";

// Both streams are compared whole, so an empty `out` or `err` demands silence there rather than
// skipping the check.
struct ArgCase {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

// Uses EXPECT, not ASSERT, so one failing row does not hide the rows after it; the label carries
// the arguments because the loop gives no other hint of which row failed.
void check_outcomes(std::span<const ArgCase> cases) {
    for (const ArgCase& c : cases) {
        const e2e::RunResult r = e2e::run({.args = c.args});
        std::string label = c.args.empty() ? "(none)" : "args:";
        for (const std::string& arg : c.args) label += " " + arg;
        EXPECT_EQ(r.status, c.status) << label;
        EXPECT_EQ(r.out, c.out) << label;
        EXPECT_EQ(r.err, c.err) << label;
    }
}

TEST(Startup, CommandLineOutcomes) {
    const ArgCase cases[] = {
        {{}, 2, "", USAGE},
        {{"-h"}, 0, USAGE, ""},
        {{"--help"}, 0, USAGE, ""},
        {{API, "--auth-user", "--help"}, 0, USAGE, ""},
        {{"ftp://x", "-h"}, 0, USAGE, ""},
        {{API, "--auth-file"}, 2, "", USAGE},
        {{API, "extra"}, 2, "", USAGE},
        {{API, "--auth-file", "a", "--auth-file", "b"}, 2, "", USAGE},
        {{API, "--auth-file=a"}, 2, "", USAGE},
        {{"--auth-file", "a", API}, 2, "", USAGE},
        {{API, "-help"}, 2, "", USAGE},
        {{"ftp://x", "extra"}, 2, "", USAGE},
        {{"ftp://node"}, 2, "", "velto-mcp: <api> must start with http:// or https://\n"},
        {{"HTTP://node"}, 2, "", "velto-mcp: <api> must start with http:// or https://\n"},
        {{API, "--auth-user", "bob"}, 2, "", "velto-mcp: --auth-user needs --auth-file\n"},
        {{API, "--auth-file", "/nonexistent/auth"}, 2, "", "velto-mcp: could not read auth file\n"},
        {{API, "--auth-file", "/"}, 2, "", "velto-mcp: could not read auth file\n"},
        {{"http://\xff"}, 101, "", "velto-mcp: arguments must be valid UTF-8\n"},
        {{API}, 0, "", ""},
        {{"https://node.example///"}, 0, "", ""},
    };
    check_outcomes(cases);
}

// "--version" answers only alone; beside anything else, even as an option's
// value, it is a usage error, and "-h" or "--help" still wins.
TEST(Startup, VersionOutcomes) {
    // A lone word that is no known option, such as "-v", is taken as the <api> argument, so it
    // fails the scheme check instead of printing the usage.
    const std::string API_MESSAGE = "velto-mcp: <api> must start with http:// or https://\n";
    // The UTF-8 check comes before the usage check: "--version" beside a "\xff" argument gives
    // 101, not 2.
    const ArgCase cases[] = {
        {{"--version"}, 0, "velto-mcp " + expected::VERSION + "\n", ""},
        {{"--version", API}, 2, "", USAGE},
        {{API, "--version"}, 2, "", USAGE},
        {{"--version", "--auth-file", "auth"}, 2, "", USAGE},
        {{API, "--auth-file", "--version"}, 2, "", USAGE},
        {{API, "--auth-user", "--version", "--auth-file", "auth"}, 2, "", USAGE},
        {{"--version", "--help"}, 0, USAGE, ""},
        {{"-h", "--version"}, 0, USAGE, ""},
        {{API, "--auth-file", "--version", "--auth-user", "-h"}, 0, USAGE, ""},
        {{"--version", "\xff"}, 101, "", "velto-mcp: arguments must be valid UTF-8\n"},
        {{"-version"}, 2, "", API_MESSAGE},
        {{"--Version"}, 2, "", API_MESSAGE},
        {{"--version=1"}, 2, "", API_MESSAGE},
        {{"-v"}, 2, "", API_MESSAGE},
    };
    check_outcomes(cases);
}

// `err` omits the "velto-mcp: " prefix and the newline, which the test adds; `selected` is read
// only when `err` is empty.
struct AuthCase {
    std::string file;
    std::vector<std::string> extra_args;
    std::string err;       // empty: start-up succeeds
    std::string selected;  // on success: the "user:token" that curl is given
};

// Each row is started with one tool call: a start-up that succeeds answers it
// with the selected entry on curl's stdin; one that fails runs no curl.
TEST(Startup, CredentialsFileOutcomes) {
    // Lines are trimmed, Unicode spaces included, but spaces around the colon stay, and the token
    // may hold more colons. All lines must be well formed even when --auth-user picks a good one,
    // and a repeated identical line still counts as a second user. The explicit length 10 keeps
    // the NUL byte, at which a plain literal would be cut off.
    const AuthCase cases[] = {
        {"# ops\n\n   \n  alice:s3cret  \r\n# end\n", {}, "", "alice:s3cret"},
        {"\t# indented comment\n  # another\nalice:s3cret\n", {}, "", "alice:s3cret"},
        {"\u00a0alice:s3cret\u3000\n", {}, "", "alice:s3cret"},
        {"alice : tok:with:colons", {}, "", "alice : tok:with:colons"},
        {"nocolon\n", {}, "auth file lines must be user:token"},
        {":token\n", {}, "auth file contains an unsafe credential"},
        {"alice:\n", {}, "auth file contains an unsafe credential"},
        {"al\"ice:t\n", {}, "auth file contains an unsafe credential"},
        {"alice:t\\k\n", {}, "auth file contains an unsafe credential"},
        {std::string("alice:t\0k\n", 10), {}, "auth file contains an unsafe credential"},
        {"alice:a\nbob:b\n", {}, "auth file has multiple users; pass --auth-user"},
        {"alice:a\nalice:a\n", {}, "auth file has multiple users; pass --auth-user"},
        {"alice:a\nbob:b\n", {"--auth-user", "bob"}, "", "bob:b"},
        {"alice:a\nbob:b\n", {"--auth-user", "Bob"}, "requested auth user was not found"},
        {"alice:a\nalice:b\n", {"--auth-user", "alice"}, "auth file contains the selected user more than once"},
        {"bob:b\nbroken\n", {"--auth-user", "bob"}, "auth file lines must be user:token"},
        {"", {}, "auth file contains no credentials"},
        {"# only a comment\n", {"--auth-user", "bob"}, "requested auth user was not found"},
        {"alice:\xff\n", {}, "could not read auth file"},
        // One byte-order mark at the very start is an editor's, not part of the first line.
        {"\xEF\xBB\xBF" "alice:a\nbob:b\n", {"--auth-user", "alice"}, "", "alice:a"},
        {"\xEF\xBB\xBF# ops\nalice:a\n", {}, "", "alice:a"},
        {"\xEF\xBB\xBF# see: the wiki\nalice:a\n", {}, "", "alice:a"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF" "alice:a\n", {"--auth-user", "alice"}, "requested auth user was not found"},
        {"alice:a\n\xEF\xBB\xBF# not first\n", {}, "auth file lines must be user:token"},
    };
    for (const AuthCase& c : cases) {
        SCOPED_TRACE(c.file);
        e2e::TempDir dir;
        dir.write("auth", c.file);
        std::vector<std::string> args{API, "--auth-file", dir.file("auth")};
        args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
        // A new fake for each row, so that runs() reports this row's curl alone.
        const e2e::FakeCurl fake;
        const e2e::RunResult r = e2e::run({.args = args, .input = e2e::tool_call("velto_schema") + "\n", .env = fake.env()});
        const bool starts = c.err.empty();
        EXPECT_EQ(r.status, starts ? 0 : 2);
        EXPECT_EQ(r.err, starts ? "" : "velto-mcp: " + c.err + "\n");
        EXPECT_EQ(r.out.empty(), !starts);  // the reply, or not even that
        std::vector<std::optional<std::string>> curl_stdins;
        for (const e2e::CurlRun& run : fake.runs()) curl_stdins.push_back(run.stdin_text);
        // Comparing whole vectors checks the number of runs as well as the text: "bob:b" must give
        // exactly one run that read user = "bob:b", a failed start none. Quotes and backslashes
        // have a meaning of their own inside curl's quoted config values; the table expects
        // credentials with either to be refused.
        EXPECT_EQ(curl_stdins, starts ? std::vector<std::optional<std::string>>{"user = \"" + c.selected + "\"\n"}
                                      : std::vector<std::optional<std::string>>{});
    }
}

}  // namespace
