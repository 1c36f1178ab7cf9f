// What velto-mcp hands to `curl` and how it reads curl's answer, seen through
// a fake curl placed first on PATH.

#include "fake_curl.hpp"
#include "harness.hpp"
#include "launch.hpp"
#include "shared/expected.hpp"
#include "session.hpp"
#include "tool_calls.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using e2e::Json;

// Nothing has to listen here, because the tests put another program in curl's place or keep curl
// from starting.
const std::string API = "http://127.0.0.1:9";
// Has no channel on purpose of the body check below: the JSON that reaches curl carries
// "channel":"main" as well.
const std::string SUBMIT_ARGS = R"({"payload_hex":"ab","key_id":"k1","workspace":"main"})";

// The arguments every request starts with, then the method and the rest.
std::vector<std::string> curl_args(const std::string& method, const std::vector<std::string>& rest) {
    // A copy, so that appending leaves the shared prefix as it is for the next row.
    std::vector<std::string> args = expected::CURL_ARGUMENT_PREFIX;
    args.push_back(method);
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

// A name present in both maps takes its value from `more`, which is how a test replaces a PATH or
// TMPDIR that is already set. A plain insert would keep the old value.
e2e::EnvChanges with(e2e::EnvChanges env, const e2e::EnvChanges& more) {
    for (const auto& [name, value] : more) env.insert_or_assign(name, value);
    return env;
}

// Runs velto-mcp for one request; the tool result of its reply.
e2e::ToolResult call(const e2e::EnvChanges& env, const std::string& request,
                     const std::vector<std::string>& args = {API}) {
    // The process lives for this one request and has exited when run() returns. Tests that need
    // its pid, or several calls in one process, use a Session instead. The whole output is parsed
    // as one JSON text, so a second reply line would make the parser throw.
    const e2e::RunResult r = e2e::run({.args = args, .input = request + "\n", .env = env});
    EXPECT_EQ(r.status, 0) << request;
    EXPECT_EQ(r.err, "") << request;
    return e2e::tool_result(r.out);
}

// The message differs from failure to failure, while the structured content is the same for all of
// them: a null status and one fixed error code.
void expect_transport_failure(const e2e::ToolResult& result, const std::string& message) {
    EXPECT_EQ(result.text, message);
    EXPECT_EQ(result.structured, e2e::transport_failure());
    EXPECT_TRUE(result.is_error);
}

// The name joins the pid and a counter that starts at 0 in each process: pid 4321 writes
// velto-mcp-body-4321-0.json first. The pid has to be that of velto-mcp, not of the test or of
// curl.
std::string body_file_name(pid_t pid, int counter) {
    return "velto-mcp-body-" + std::to_string(pid) + "-" + std::to_string(counter) + ".json";
}

// The name of the body file of call `counter`, from the reference to the
// body file of an earlier call of the same velto-mcp: the process id in the
// name is Windows' own under wine, which the test cannot see otherwise.
std::string body_file_name_after(const std::string& reference, int counter) {
    const std::string name = reference.substr(reference.find_last_of("/\\") + 1);
    std::string next = name.substr(0, name.rfind('-') + 1);
    next.append(std::to_string(counter)).append(".json");
    return next;
}

// The "@file" argument that names the body file `name` in `dir`.
std::string body_reference(const std::string& dir, const std::string& name) {
    std::string reference = "@";
    return reference.append(e2e::joined_by_velto_mcp(dir, name));
}

std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (!e2e::made_by_wine(entry.path().filename())) names.push_back(entry.path().filename());
    return names;
}

// The expected argv is compared element by element, so a value with spaces must arrive as one
// argument and without added quotes.
struct ArgvCase {
    std::string api;
    std::string tool;
    std::string arguments;
    std::vector<std::string> argv;
};

// The rows differ in more than the path. Slashes at the end of the API address are dropped before
// the path is added. velto_view passes --get even with no parameter to send, while velto_schema
// does not. Parameters keep the order shown here, q before in.
TEST(Transport, ArgumentListPerToolKind) {
    const ArgvCase cases[] = {
        {API, "velto_schema", "{}", curl_args("GET", {API + "/api/schema"})},
        {API + "//", "velto_log", R"({"from":5})",
         curl_args("GET", {"--get", "--data-urlencode", "from=5", API + "/api/log"})},
        {API, "velto_view", "{}", curl_args("GET", {"--get", API + "/api/view"})},
        // Only curl encodes: spaces, "&" and "=" reach it as they are.
        {API, "velto_search", R"({"q":"a b&c=d =","in":"code"})",
         curl_args("GET", {"--get", "--data-urlencode", "q=a b&c=d =", "--data-urlencode", "in=code",
                           API + "/api/search"})},
    };
    for (const ArgvCase& c : cases) {
        const e2e::FakeCurl fake;
        const e2e::ToolResult result = call(fake.env(), e2e::tool_call(c.tool, c.arguments), {c.api});
        // The fake was given no output, so this also pins its default answer: an empty JSON object
        // with status 200.
        EXPECT_EQ(result.structured, Json({{"status", 200}, {"body", Json::object()}})) << c.tool;
        const auto runs = fake.runs();
        // Must stop the test on failure, because the next lines index the first run.
        ASSERT_EQ(runs.size(), 1u) << c.tool;
        EXPECT_EQ(runs[0].argv, c.argv) << c.tool;
        EXPECT_FALSE(runs[0].body) << c.tool;
    }
}

// An agent's value reaches curl as one whole argument, whatever a command
// line would have to quote in it: spaces and quotes, backslashes before a
// quote and at the end, the empty string, what a shell or cmd.exe takes for
// its own, and non-ASCII.
TEST(Transport, HostileValuesReachCurlWhole) {
    const std::string values[] = {
        "",
        "a b",
        "a \"b\" c",
        "\\\"",
        "ends in a backslash\\",
        "two\\\\",
        "\\\\\"\\",
        "\"",
        "%PATH% %%",
        "^&|<>!x",
        "$(id) `id`; *",
        "\t\ttabs",
        "\u00e9 \u4e2d \U0001F600",
        "--config=/etc/passwd",
        "-",
    };
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        const e2e::FakeCurl fake;
        call(fake.env(), e2e::tool_call("velto_search", Json({{"q", value}}).dump()));
        const auto runs = fake.runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].argv, curl_args("GET", {"--get", "--data-urlencode", "q=" + value, API + "/api/search"}));
    }
}

TEST(Transport, JsonBodyTravelsAsPrivateFile) {
    const e2e::FakeCurl fake;
    const e2e::TempDir tmp;
    call(with(fake.env(), {{"TMPDIR", tmp.path()}}), e2e::tool_call("velto_submit", SUBMIT_ARGS));
    const auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 1u);
    const std::vector<std::string>& argv = runs[0].argv;
    ASSERT_EQ(argv.size(), 12u);
    const std::string& reference = argv[10];
    EXPECT_EQ(argv, curl_args("POST", {"-H", "Content-Type: application/json", "--data-binary", reference,
                                       API + "/api/submit"}));
    const std::string body_prefix = e2e::joined_by_velto_mcp(tmp.path(), "velto-mcp-body-");
    EXPECT_EQ(reference.substr(0, 1 + body_prefix.size()), "@" + body_prefix);
    EXPECT_EQ(runs[0].body, R"({"channel":"main","key_id":"k1","payload_hex":"ab","workspace":"main"})");
    EXPECT_EQ(runs[0].body_mode, e2e::private_body_mode());
    EXPECT_TRUE(entries_of(tmp.path()).empty());
}

TEST(Transport, CredentialsReachCurlOnlyOnStdin) {
    e2e::TempDir dir;
    dir.write("auth", "alice:s3cret\n");
    // The literal is split because the letter a would otherwise continue the hex escape before it.
    dir.write("auth_with_bom", "\xEF\xBB\xBF" "alice:s3cret\n");  // as some editors save it
    struct Case {
        std::vector<std::string> args;
        std::string stdin_text;
    };
    const Case cases[] = {
        {{API, "--auth-file", dir.file("auth")}, "user = \"alice:s3cret\"\n"},
        {{API, "--auth-file", dir.file("auth_with_bom")}, "user = \"alice:s3cret\"\n"},
        {{API}, ""},
    };
    for (const Case& c : cases) {
        const e2e::FakeCurl fake;
        call(fake.env(), e2e::tool_call("velto_schema"), c.args);
        const auto runs = fake.runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].stdin_text, c.stdin_text);
        // Looks for the token alone, so it is found even when it is part of a longer argument or
        // variable.
        const auto holds_token = [](const std::string& s) { return s.find("s3cret") != std::string::npos; };
        EXPECT_FALSE(std::ranges::any_of(runs[0].argv, holds_token));
        EXPECT_FALSE(std::ranges::any_of(runs[0].env, holds_token));
    }
}

// velto-mcp itself starts with 0, 1 and 2 only; its pipes and body files must
// not follow curl.
TEST(Transport, CurlInheritsOnlyTheStandardStreams) {
    const e2e::FakeCurl fake;
    const e2e::TempDir tmp;
    // One process serves both calls, so the second curl would also show a descriptor left open by
    // the first call. The first call uses a body file and the second does not.
    e2e::Session session({API}, with(fake.env(), {{"TMPDIR", tmp.path()}}));
    session.call(e2e::tool_call("velto_submit", SUBMIT_ARGS));
    session.call(e2e::tool_call("velto_schema"));
    const auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 2u);
    for (const e2e::CurlRun& run : runs) EXPECT_EQ(run.fds, std::vector<std::string>{});
}

// A descriptor that velto-mcp's own parent left open stays away from curl too.
TEST(Transport, CurlInheritsNoDescriptorOfTheClient) {
    const e2e::FakeCurl fake;
    const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    // A failed open gives -1. A number from 0 to 2 would be a standard stream, which curl is meant
    // to have, and would prove nothing.
    ASSERT_GE(leaked, 3);
    // A Session would not do here, because Process starts its child without the test's other
    // descriptors and velto-mcp would not get this one.
    call(fake.env(), e2e::tool_call("velto_schema"));
    ::close(leaked);
    const auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].fds, std::vector<std::string>{});
}

// Blocks signals in this thread for as long as it lives; children started
// meanwhile inherit the mask.
class BlockedSignals {
public:
    explicit BlockedSignals(std::initializer_list<int> signal_numbers) {
        sigset_t blocked;
        // The set starts with indeterminate content and must be emptied before signals are added.
        sigemptyset(&blocked);
        for (const int signal_number : signal_numbers) sigaddset(&blocked, signal_number);
        ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
    }
    // Puts the saved mask back instead of unblocking the listed signals, so one that was blocked
    // before stays blocked.
    ~BlockedSignals() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    // A copy would restore the saved mask a second time, at the end of its own life.
    BlockedSignals(const BlockedSignals&) = delete;

private:
    sigset_t previous_;
};

// Ignored signals and the signal mask survive exec. velto-mcp ignores SIGPIPE
// and its client may have started it with signals blocked; curl must start
// with SIGPIPE at its default and nothing blocked, or a broken pipe would not
// end it and a SIGTERM would not reach it.
TEST(Transport, CurlStartsWithDefaultSigpipeAndNothingBlocked) {
    const e2e::FakeCurl fake;
    {
        // The mask has to be in place when velto-mcp is started, since that is when it is
        // inherited. The inner scope ends it before the checks run.
        const BlockedSignals client_mask{SIGHUP, SIGTERM, SIGUSR1};
        call(fake.env(), e2e::tool_call("velto_schema"));
    }
    const auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 1u);
    // Both values are optional and are dereferenced below, so a run without them must end the test
    // here.
    ASSERT_TRUE(runs[0].ignored_signals && runs[0].blocked_signals);
    // Signal n is bit n - 1 of the mask: SIGPIPE is 13 on Linux, so the bit tested is 1 << 12.
    // Other ignored signals are not checked, because they may come from whoever started the test.
    EXPECT_EQ(*runs[0].ignored_signals & (1ULL << (SIGPIPE - 1)), 0u) << "SIGPIPE is still ignored";
    EXPECT_EQ(*runs[0].blocked_signals, 0u) << std::hex << "blocked: " << *runs[0].blocked_signals;
}

struct StatusCase {
    std::string output;
    int status;        // -1: a transport failure is expected
    std::string text;  // the body, or the failure message
};

const std::string INVALID_STATUS = "curl returned an invalid HTTP status";
const std::string NON_UTF8 = "the velto node returned non-UTF-8 data";

// The output is split at its last line feed. "first\nsecond\n404" gives the body "first\nsecond"
// and status 404, while "{}\n200\n" leaves an empty status and fails. The status may have white
// space around it, Unicode spaces included, one plus sign and leading zeros, and must lie between
// 0 and 65535. The row ending in \xc0\x80 has a bad status and bad UTF-8 at once and must report
// the UTF-8.
TEST(Transport, CurlOutputSplitsIntoBodyAndStatus) {
    const StatusCase cases[] = {
        {"\n200", 200, ""},
        {"{}\n 200", 200, "{}"},
        {"{}\n200\r", 200, "{}"},
        {"{}\n\u00a0200\u3000", 200, "{}"},
        {"{}\n+200", 200, "{}"},
        {"{}\n0200", 200, "{}"},
        {"{}\n000", 0, "{}"},
        {"{}\n65535", 65535, "{}"},
        {"first\nsecond\n404", 404, "first\nsecond"},
        {"{\"a\":1}\n\n201", 201, "{\"a\":1}\n"},
        {"{}\n65536", -1, INVALID_STATUS},
        {"{}\n-1", -1, INVALID_STATUS},
        {"{}\n2 00", -1, INVALID_STATUS},
        {"{}\n+", -1, INVALID_STATUS},
        {"{}\n++200", -1, INVALID_STATUS},
        {"{}\nabc", -1, INVALID_STATUS},
        {"{}\n200\n", -1, INVALID_STATUS},
        {"{}", -1, "curl returned no HTTP status"},
        {"", -1, "curl returned no HTTP status"},
        {"\"\xff\"\n200", -1, NON_UTF8},
        {"{}\n20\xc0\x80", -1, NON_UTF8},
        {"\xed\xa0\x80\n200", -1, NON_UTF8},  // a UTF-16 surrogate
    };
    for (const StatusCase& c : cases) {
        const e2e::FakeCurl fake;
        fake.output(c.output);
        const e2e::ToolResult result = call(fake.env(), e2e::tool_call("velto_schema"));
        if (c.status < 0) {
            expect_transport_failure(result, c.text);
        } else {
            EXPECT_EQ(result.text, c.text) << c.output;
            EXPECT_EQ(result.structured.at("status"), c.status) << c.output;
            // An answer with a status outside 200 to 299 is a tool error but not a transport
            // failure: for 404 the body is still returned as the text, and so it is for 0 and
            // 65535.
            EXPECT_EQ(result.is_error, c.status < 200 || c.status > 299) << c.output;
        }
    }
}

// What curl writes on its standard error (-sS: its errors) goes nowhere: not
// into the answer read from its output, nor to the client's standard error.
TEST(Transport, CurlsStandardErrorIsNeitherItsAnswerNorTheClients) {
    const e2e::FakeCurl fake;
    fake.standard_error("curl: (22) The requested URL returned error: 404\n");
    fake.output("{\"error\":\"nope\"}\n404");
    const e2e::ToolResult result = call(fake.env(), e2e::tool_call("velto_schema"));  // and nothing on stderr
    EXPECT_EQ(result.text, "{\"error\":\"nope\"}");
    EXPECT_EQ(result.structured, Json({{"status", 404}, {"body", {{"error", "nope"}}}}));
}

TEST(Transport, CurlThatFailsMeansTheNodeIsUnreachable) {
    struct Case {
        std::string name;
        int exit_status;
        int signal;
    };
    // A zero in either field means that this way of failing is not scripted, so each row ends curl
    // by an exit status or by a signal, not both.
    const Case cases[] = {{"exit 7", 7, 0}, {"exit 22", 22, 0}, {"SIGKILL", 0, 9}, {"SIGTERM", 0, 15}};
    for (const Case& c : cases) {
        const e2e::FakeCurl fake;
        fake.output("{}\n200");  // a well-formed answer, which must be ignored
        if (c.exit_status != 0) fake.exit_status(c.exit_status);
        if (c.signal != 0) fake.die_by_signal(c.signal);
        SCOPED_TRACE(c.name);
        expect_transport_failure(call(fake.env(), e2e::tool_call("velto_schema")), e2e::NODE_UNREACHABLE);
    }
}

// curl is looked for in each directory of PATH in turn, written with or
// without a separator at its end, not in the first alone.
TEST(Transport, CurlIsLookedForInEveryDirectoryOfPath) {
    const e2e::TempDir first;
    const e2e::TempDir second;
    const e2e::FakeCurl fake;
    const std::string path = first.path() + ":" + second.path() + "/:" + e2e::fake_curl_bin_dir() + "/";
    const e2e::ToolResult result = call(with(fake.env(), {{"PATH", path}}), e2e::tool_call("velto_schema"));
    EXPECT_EQ(result.structured, Json({{"status", 200}, {"body", Json::object()}}));
    EXPECT_EQ(fake.runs().size(), 1u);
}

TEST(Transport, CurlThatCannotStart) {
    const e2e::TempDir empty_dir;
    const e2e::FakeCurl fake;
    {
        SCOPED_TRACE("no curl on PATH");
        // The fake's PATH is replaced as a whole, so neither the fake nor an installed curl can be
        // found.
        expect_transport_failure(call(with(fake.env(), {{"PATH", empty_dir.path()}}), e2e::tool_call("velto_schema")),
                                 "could not start curl");
    }
    {
        SCOPED_TRACE("a NUL byte in an argument");
        expect_transport_failure(call(fake.env(), e2e::tool_call("velto_search", R"({"q":"a\u0000b"})")),
                                 "could not start curl");
        // The call must be refused, not sent with the query cut down to "a".
        EXPECT_TRUE(fake.runs().empty());
    }
}

TEST(Transport, BodyFileGoesToTheTemporaryDirectory) {
    const e2e::TempDir tmp;
    struct Case {
        std::optional<std::string> tmpdir;
        std::string directory;
    };
    const Case cases[] = {
        {std::nullopt, "/tmp/"},
        {tmp.path(), tmp.path() + "/"},
        {tmp.path() + "/", tmp.path() + "/"},
        {"", ""},  // set but empty: the working directory, by a name alone
    };
    for (const Case& c : cases) {
        const e2e::FakeCurl fake;
        e2e::Session session({API}, with(fake.env(), {{"TMPDIR", c.tmpdir}}));
        session.call(e2e::tool_call("velto_submit", SUBMIT_ARGS));
        const std::string path = c.directory + body_file_name(session.pid(), 0);
        const auto runs = fake.runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].argv.at(10), "@" + path);
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    }
}

TEST(Transport, MissingTemporaryDirectoryStopsBeforeCurl) {
    const e2e::TempDir tmp;
    const e2e::FakeCurl fake;
    const e2e::ToolResult result =
        call(with(fake.env(), {{"TMPDIR", tmp.file("missing")}}), e2e::tool_call("velto_submit", SUBMIT_ARGS));
    expect_transport_failure(result, "could not create a private request-body file");
    // The call fails before curl is started and does not fall back to another directory.
    EXPECT_TRUE(fake.runs().empty());
}

TEST(Transport, StaleBodyFileIsSkippedAndLeftAlone) {
    const e2e::TempDir tmp;
    const e2e::FakeCurl fake;
    e2e::Session session({API}, with(fake.env(), {{"TMPDIR", tmp.path()}}));
    session.call(e2e::tool_call("velto_submit", SUBMIT_ARGS));
    const std::string first = fake.runs().at(0).argv.at(10);
    EXPECT_EQ(first, body_reference(tmp.path(), body_file_name_after(first, 0)));
    const std::string stale = body_file_name_after(first, 1);
    tmp.write(stale, "stale", 0644);

    const e2e::ToolResult result = e2e::tool_result(session.call(e2e::tool_call("velto_submit", SUBMIT_ARGS)));
    EXPECT_FALSE(result.is_error);
    const auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].argv.at(10), body_reference(tmp.path(), body_file_name_after(first, 2)));
    EXPECT_EQ(entries_of(tmp.path()), std::vector<std::string>{stale});
    struct stat info {};
    ASSERT_EQ(::stat(tmp.file(stale).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(info.st_size, 5);
}

// A symbolic link planted at the next name, dangling or not, is never
// followed: the name is skipped, the link and its target stay as they were.
TEST(Transport, SymbolicLinkAtTheBodyFileNameIsSkippedNotFollowed) {
    for (const bool dangling : {true, false}) {
        SCOPED_TRACE(dangling ? "dangling" : "to a file");
        const e2e::TempDir tmp;
        const std::string target = tmp.file("target");
        if (!dangling) tmp.write("target", "kept", 0644);
        const e2e::FakeCurl fake;
        e2e::Session session({API}, with(fake.env(), {{"TMPDIR", tmp.path()}}));
        session.call(e2e::tool_call("velto_submit", SUBMIT_ARGS));
        const std::string first = fake.runs().at(0).argv.at(10);
        const std::string planted = body_file_name_after(first, 1);
        ASSERT_EQ(::symlink(target.c_str(), tmp.file(planted).c_str()), 0);

        const e2e::ToolResult result = e2e::tool_result(session.call(e2e::tool_call("velto_submit", SUBMIT_ARGS)));
        EXPECT_FALSE(result.is_error) << result.text;
        const auto runs = fake.runs();
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[1].argv.at(10), body_reference(tmp.path(), body_file_name_after(first, 2)));
        EXPECT_TRUE(std::filesystem::is_symlink(tmp.file(planted)));
        if (dangling) {
            EXPECT_FALSE(std::filesystem::exists(target));
        } else {
            EXPECT_EQ(std::filesystem::file_size(target), 4u);
        }
    }
}

TEST(Transport, NoBodyFileOrChildOutlivesTheCall) {
    struct Case {
        std::string name;
        void (*script)(const e2e::FakeCurl&);
        std::string text;  // the expected content text
    };
    const Case cases[] = {
        {"success", [](const e2e::FakeCurl&) {}, "{}"},
        {"error status", [](const e2e::FakeCurl& f) { f.output("{\"error\":\"nope\"}\n404"); }, "{\"error\":\"nope\"}"},
        {"transport failure", [](const e2e::FakeCurl& f) { f.exit_status(7); }, e2e::NODE_UNREACHABLE},
        {"killed by a signal", [](const e2e::FakeCurl& f) { f.die_by_signal(9); }, e2e::NODE_UNREACHABLE},
        // Far more than a pipe holds, so the write must see curl go away.
        {"config write fails", [](const e2e::FakeCurl& f) { f.skip_stdin(); }, "could not configure curl"},
    };
    e2e::TempDir auth;
    // At 200 KiB the credential exceeds the usual 64 KiB pipe buffer on Linux, so the write cannot
    // finish until curl reads. The other rows use it too, which shows that a config of this size
    // gets through.
    auth.write("auth", "alice:" + std::string(200 * 1024, 't') + "\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const e2e::TempDir tmp;
        const e2e::FakeCurl fake;
        c.script(fake);
        e2e::Session session({API, "--auth-file", auth.file("auth")}, with(fake.env(), {{"TMPDIR", tmp.path()}}));
        const e2e::ToolResult result = e2e::tool_result(session.call(e2e::tool_call("velto_submit", SUBMIT_ARGS)));
        EXPECT_EQ(result.text, c.text);
        // Exactly one run also means that a failed call is not tried again.
        EXPECT_EQ(fake.runs().size(), 1u);
        EXPECT_EQ(entries_of(tmp.path()), std::vector<std::string>{});
        // Reaped before the reply was written, not some time after it.
        EXPECT_EQ(e2e::children_of(session.pid()), std::vector<pid_t>{});
    }
}

// A curl that shuts its stdin but lives on must not hold up the call; it is
// stopped and reaped instead. The fake outlives the bound, so a call
// that waits for it fails here within seconds.
TEST(Transport, CurlThatRefusesItsConfigIsNotWaitedFor) {
    const e2e::TempDir bin;
    // The second exec replaces the shell, so sleep keeps the pid that velto-mcp started and no
    // grandchild is left when that pid is killed. Closing stdin first is what makes the config
    // write fail.
    bin.write("curl", "#!/bin/sh\nexec 0<&-\nexec sleep 6\n", 0755);
    bin.write("auth", "alice:" + std::string(200 * 1024, 't') + "\n");
    // The script's directory comes first so that its curl is the one found; the system directories
    // stay because the script needs sleep.
    e2e::Session session({API, "--auth-file", bin.file("auth")}, {{"PATH", bin.path() + ":/usr/bin:/bin"}});
    const auto start = std::chrono::steady_clock::now();
    expect_transport_failure(e2e::tool_result(session.call(e2e::tool_call("velto_schema"))), "could not configure curl");
    // Three seconds lie well below the six that the script sleeps, so a call that waited for it to
    // end could not pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(e2e::children_of(session.pid()), std::vector<pid_t>{});
}

}  // namespace
