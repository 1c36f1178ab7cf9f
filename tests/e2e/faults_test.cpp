// Faults around a tool call, each checked for the reply or the exit status it
// gives and for what it could leave behind: a request-body file in TMPDIR, or
// a curl child that was never reaped or is still running.

#include "fake_curl.hpp"
#include "harness.hpp"
#include "launch.hpp"
#include "leaks.hpp"
#include "session.hpp"
#include "tool_calls.hpp"
#include "velto_node.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using e2e::Json;

const std::string API = "http://127.0.0.1:9";
const std::string SUBMIT_ARGS = R"({"payload_hex":"ab","key_id":"k1","workspace":"main"})";

e2e::EnvChanges merged(e2e::EnvChanges env, const e2e::EnvChanges& more) {
    for (const auto& [name, value] : more) env.insert_or_assign(name, value);
    return env;
}

std::string record_dir(const e2e::FakeCurl& fake) { return *fake.env().at("FAKE_CURL_DIR"); }

void fake_sleeps_after_output(const e2e::FakeCurl& fake, int ms) {
    std::ofstream(record_dir(fake) + "/sleep_ms") << ms;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Nothing of the call is left once its reply is out: no body file, no child
// of velto-mcp, not even one about to be reaped.
void expect_nothing_left(pid_t velto_mcp, const std::string& tmpdir) {
    EXPECT_EQ(e2e::body_files_in(tmpdir), std::vector<std::string>{});
    EXPECT_EQ(e2e::children_of(velto_mcp), std::vector<pid_t>{}) << "a curl child was left";
}

// After velto-mcp has ended: no body file, and none of this test's fake curls still running.
void expect_nothing_left_after_exit(const e2e::FakeCurl& fake, const std::string& tmpdir) {
    EXPECT_EQ(e2e::body_files_in(tmpdir), std::vector<std::string>{});
    EXPECT_EQ(e2e::curls_with_env("FAKE_CURL_DIR=" + record_dir(fake)), std::vector<pid_t>{});
}

bool wait_for_file(const std::string& path) {
    for (int i = 0; i < 5000 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::filesystem::exists(path);
}

// Killed from outside (an operator, the OOM killer) while it is sending a body.
TEST(Faults, CurlKilledMidResponse) {
    for (const int signal_number : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal_number));
        const e2e::TempDir tmp;
        const e2e::FakeCurl fake;
        fake.output("{\"log\":[" + std::string(256 * 1024, ' '));  // part of a body, no status yet
        fake_sleeps_after_output(fake, 30'000);
        e2e::Process mcp({e2e::binary(), API}, merged(fake.env(), {{"TMPDIR", tmp.path()}}));
        mcp.write(e2e::tool_call("velto_submit", SUBMIT_ARGS) + "\n");

        const std::optional<pid_t> curl = e2e::wait_for_curl_child(mcp.pid());
        ASSERT_TRUE(curl.has_value());
        ASSERT_TRUE(wait_for_file(record_dir(fake) + "/run-0/stdin"));  // configured, now answering
        ASSERT_EQ(::kill(*curl, signal_number), 0);

        EXPECT_EQ(e2e::tool_result(mcp.read_line()).text, e2e::NODE_UNREACHABLE);
        expect_nothing_left(mcp.pid(), tmp.path());
    }
}

// SIGKILL cannot be caught: velto-mcp killed during a call leaves the call's
// body file behind, and, on POSIX, its curl too, as nothing ends a child with
// its parent there. On Windows curl runs in a job that ends it with velto-mcp.
TEST(Faults, KilledDuringACallLeavesOnlyWhatTheReadmeSays) {
    const e2e::TempDir tmp;
    const e2e::FakeCurl fake;
    fake_sleeps_after_output(fake, 30'000);
    e2e::Process mcp({e2e::binary(), API}, merged(fake.env(), {{"TMPDIR", tmp.path()}}));
    mcp.write(e2e::tool_call("velto_submit", SUBMIT_ARGS) + "\n");
    const std::optional<pid_t> curl = e2e::wait_for_curl_child(mcp.pid());
    ASSERT_TRUE(curl.has_value());
    ASSERT_TRUE(wait_for_file(record_dir(fake) + "/run-0/stdin"));  // configured, now waiting

    ASSERT_EQ(::kill(mcp.pid(), SIGKILL), 0);
    const std::optional<int> status = mcp.wait_within(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << e2e::describe_wait_status(*status);

    const std::string mark = "FAKE_CURL_DIR=" + record_dir(fake);
    if (e2e::curl_ends_with_a_killed_velto_mcp()) {
        for (int i = 0; i < 5000 && !e2e::curls_with_env(mark).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(e2e::curls_with_env(mark), std::vector<pid_t>{}) << "curl outlived velto-mcp";
    } else {
        EXPECT_EQ(e2e::curls_with_env(mark), std::vector<pid_t>{*curl});
        ::kill(*curl, SIGKILL);
    }
    EXPECT_EQ(e2e::body_files_in(tmp.path()).size(), 1u) << "the body file a hard kill leaves";
}

// A config larger than a pipe holds, and a curl that exits without reading
// it: the write fails, and the child is still reaped before the reply.
TEST(Faults, CurlGoneBeforeItsConfigIsWritten) {
    const e2e::TempDir tmp;
    tmp.write("auth", "alice:" + std::string(300 * 1024, 't') + "\n");
    const e2e::FakeCurl fake;
    fake.skip_stdin();
    e2e::Session session({API, "--auth-file", tmp.file("auth")}, merged(fake.env(), {{"TMPDIR", tmp.path()}}));

    EXPECT_EQ(e2e::tool_result(session.call(e2e::tool_call("velto_submit", SUBMIT_ARGS))).text,
              "could not configure curl");
    EXPECT_EQ(e2e::children_of(session.pid()), std::vector<pid_t>{});
    expect_nothing_left(session.pid(), tmp.path());

    std::filesystem::remove(record_dir(fake) + "/skip_stdin");
    EXPECT_EQ(e2e::tool_result(session.call(e2e::tool_call("velto_submit", SUBMIT_ARGS))).text, "{}");
    EXPECT_EQ(fake.runs().at(1).stdin_text->size(), 300 * 1024 + 16);  // the whole line got through
}

// The real curl against the stand-in node.
TEST(Faults, NodeAnswersThatBreakOff) {
    const e2e::TempDir tmp;
    tmp.write("auth", "alice:s3cret\n");
    const e2e::VeltoNode node;
    e2e::Session session({node.url(), "--auth-file", tmp.file("auth")}, {{"TMPDIR", tmp.path()}});
    struct Case {
        std::string name;
        Json script;
        std::string message;
    };
    const Case cases[] = {
        {"connection closed mid-body", {{"body", R"({"accepted":true,"seq":123456789})"}, {"close_mid_body", true}},
         e2e::NODE_UNREACHABLE},
        {"invalid UTF-8", {{"body_hex", "7b2261223a22c328227d"}}, "the velto node returned non-UTF-8 data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        node.script(c.script);
        const e2e::ToolResult result = e2e::tool_result(session.call(e2e::tool_call("velto_submit", SUBMIT_ARGS)));
        EXPECT_EQ(result.text, c.message);
        EXPECT_TRUE(result.is_error);
        expect_nothing_left(session.pid(), tmp.path());
    }
}

// Nobody reads the replies from the start: the tool call is stopped as soon
// as that is seen (or its reply fails to be written, should it end first), so
// its body file is gone and its curl reaped when the process ends.
TEST(Faults, ClientClosedStdoutAfterAToolCall) {
    const e2e::TempDir tmp;
    const e2e::FakeCurl fake;
    const e2e::RunResult r = e2e::run({.args = {API},
                                       .input = e2e::tool_call("velto_submit", SUBMIT_ARGS) + "\n",
                                       .env = merged(fake.env(), {{"TMPDIR", tmp.path()}}),
                                       .close_stdout_early = true});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, e2e::reader_gone_message());
    EXPECT_LE(fake.runs().size(), 1u);
    expect_nothing_left_after_exit(fake, tmp.path());
}

TEST(Faults, UnreadableStdin) {
    const e2e::TempDir tmp;
    const e2e::FakeCurl fake;
    // The shell opens the directory as stdin; every read of it fails with EISDIR.
    e2e::Process mcp({"/bin/sh", "-c", "exec \"$0\" \"$1\" <\"$2\" 2>\"$3\"", e2e::binary(), API, tmp.path(),
                      tmp.file("stderr")},
                     merged(fake.env(), {{"TMPDIR", tmp.path()}}));
    const int status = mcp.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file(tmp.file("stderr")), "velto-mcp: stdio failed: Is a directory (os error 21)\n");
    expect_nothing_left_after_exit(fake, tmp.path());
}

// A client that starts velto-mcp with stdout closed: the replies go to
// /dev/null. Left closed, descriptor 1 would be handed to the next file or
// pipe opened, and the reply written into it, or refused.
TEST(Faults, StartedWithStdoutClosed) {
    const e2e::TempDir tmp;
    tmp.write("auth", "alice:s3cret\n");
    const e2e::FakeCurl fake;
    e2e::Process mcp({"/bin/sh", "-c", "exec \"$0\" \"$1\" --auth-file \"$2\" >&- 2>\"$3\"", e2e::binary(), API,
                      tmp.file("auth"), tmp.file("stderr")},
                     merged(fake.env(), {{"TMPDIR", tmp.path()}}));
    mcp.write(e2e::lines({e2e::tool_call("velto_submit", SUBMIT_ARGS), e2e::tool_call("velto_schema")}));
    const int status = mcp.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(tmp.file("stderr")), "");
    const auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 2u);
    for (const e2e::CurlRun& run : runs) EXPECT_EQ(run.stdin_text, "user = \"alice:s3cret\"\n");
    EXPECT_EQ(runs[0].body, R"({"channel":"main","key_id":"k1","payload_hex":"ab","workspace":"main"})");
    expect_nothing_left_after_exit(fake, tmp.path());
}

// TMPDIR faults: the call fails before curl runs, leaves nothing, and the
// next call works again.
struct TmpdirFault {
    std::string name;
    // Prepares the directory for TMPDIR; the reason to skip when it cannot.
    std::optional<std::string> (*prepare)(const std::string& dir);
    std::string message;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TmpdirFault& fault, std::ostream* out) { *out << fault.name; }

std::optional<std::string> remove_directory(const std::string& dir) {
    std::filesystem::remove(dir);
    return std::nullopt;
}

std::optional<std::string> make_read_only(const std::string& dir) {
    ::chmod(dir.c_str(), 0555);
    const std::string probe = dir + "/probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return std::nullopt;
    ::close(fd);
    ::unlink(probe.c_str());
    return "this user (root, or CAP_DAC_OVERRIDE) can write to a read-only directory";
}

// 8 KiB of tmpfs: room for the file, not for the body.
std::optional<std::string> mount_tiny_tmpfs(const std::string& dir) {
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=8k") == 0) return std::nullopt;
    return std::string("cannot mount a tmpfs here (") + std::strerror(errno) + "); that needs root";
}

class TemporaryDirectoryFault : public testing::TestWithParam<TmpdirFault> {};

TEST_P(TemporaryDirectoryFault, FailsTheCallAndLeavesNothing) {
    const e2e::TempDir tmp;
    const std::string dir = tmp.file("bodies");
    std::filesystem::create_directory(dir);
    if (const std::optional<std::string> skip = GetParam().prepare(dir)) GTEST_SKIP() << *skip;
    struct Restore {
        std::string dir;
        ~Restore() {
            ::umount2(dir.c_str(), MNT_DETACH);  // fails harmlessly where nothing is mounted
            ::chmod(dir.c_str(), 0700);
        }
    } restore{dir};

    const e2e::FakeCurl fake;
    e2e::Session session({API}, merged(fake.env(), {{"TMPDIR", dir}}));
    const std::string large = R"({"key_id":"k1","workspace":"main","payload_hex":")" + std::string(64 * 1024, 'a') + "\"}";
    EXPECT_EQ(e2e::tool_result(session.call(e2e::tool_call("velto_submit", large))).text, GetParam().message);
    EXPECT_TRUE(fake.runs().empty());
    if (std::filesystem::exists(dir)) {
        EXPECT_TRUE(std::filesystem::is_empty(dir));
    }
    expect_nothing_left(session.pid(), tmp.path());
    EXPECT_EQ(e2e::tool_result(session.call(e2e::tool_call("velto_schema"))).text, "{}");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TemporaryDirectoryFault,
    testing::Values(TmpdirFault{"Missing", remove_directory, "could not create a private request-body file"},
                    TmpdirFault{"NotWritable", make_read_only, "could not create a private request-body file"},
                    TmpdirFault{"Full", mount_tiny_tmpfs, "could not encode tool arguments"}),
    [](const testing::TestParamInfo<TmpdirFault>& row) { return row.param.name; });

}  // namespace
