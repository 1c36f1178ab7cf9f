// velto-mcp ended by a termination signal, as MCP clients end their servers,
// by the end of its parent, or because nobody reads its replies any more,
// while the real curl waits on a slow stand-in node: nothing it started may
// outlive it, whatever signal mask and process id it was started with.

#include "harness.hpp"
#include "leaks.hpp"
#include "session.hpp"
#include "shared/pid_taker.hpp"
#include "tool_calls.hpp"
#include "velto_node.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

const std::string SUBMIT_ARGS = R"({"payload_hex":"ab","signature_hex":"cd","channel":"main"})";

// A velto-mcp against `node`, its body files in a directory of its own and its
// curls marked so they can be found after it has gone.
struct Bridge {
    e2e::TempDir tmp;
    e2e::Process process;
    std::string curl_mark = "VELTO_SIGNAL_TEST=" + tmp.path();

    Bridge(const e2e::VeltoNode& node, std::vector<std::string> argv_prefix = {})
        : process(
              [&] {
                  argv_prefix.insert(argv_prefix.end(), {e2e::binary(), node.url()});
                  return argv_prefix;
              }(),
              {{"TMPDIR", tmp.path()}, {"VELTO_SIGNAL_TEST", tmp.path()}}) {}

    // Starts a JSON-body call of velto-mcp (`velto`, when it is not the
    // process itself) and waits until its body file and curl exist: curl's id.
    pid_t start_slow_call(pid_t velto = 0) {
        process.write(e2e::tool_call("velto_submit", SUBMIT_ARGS) + "\n");
        const std::optional<pid_t> curl = e2e::wait_for_curl_child(velto != 0 ? velto : process.pid());
        EXPECT_TRUE(curl.has_value());
        EXPECT_EQ(e2e::body_files_in(tmp.path()).size(), 1u);
        return curl.value_or(0);
    }

    // Nothing velto-mcp started is left: no curl running, none left for a
    // subreaper (this test) to reap, no body file.
    void expect_nothing_left(pid_t curl = 0) const {
        EXPECT_EQ(e2e::curls_with_env(curl_mark), std::vector<pid_t>{});
        if (curl != 0) {
            errno = 0;
            EXPECT_EQ(::waitpid(curl, nullptr, WNOHANG), -1) << "curl was not reaped by velto-mcp";
            EXPECT_EQ(errno, ECHILD);
        }
        EXPECT_EQ(e2e::body_files_in(tmp.path()), std::vector<std::string>{});
    }
};

// Waits until `pid` runs velto-mcp and its main thread sleeps: it has
// started and waits for input (nothing else in start-up sleeps).
bool wait_until_waiting_for_input(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string stat = e2e::proc_file(pid, "stat");
        const auto close = stat.rfind(") ");  // after "pid (comm)": the state
        if (e2e::proc_file(pid, "cmdline").starts_with(e2e::binary() + '\0') && close != std::string::npos &&
            stat.compare(close + 2, 1, "S") == 0)
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// A parent that starts velto-mcp in its background, on its own stdin (which
// a background job would not get), says its pid and waits for it: it
// outlives whatever happens to the test's ends of the pipes, as `npm exec`'s
// shell outlives a client that dies. `before` runs first (a trap, say);
// `redirections` apply to velto-mcp.
std::vector<std::string> parent_shell(const std::string& before = "", const std::string& redirections = "") {
    return {"/bin/sh", "-c", before + "exec 3<&0; \"$0\" \"$@\" <&3 3<&- " + redirections + " & echo $!; wait $!"};
}

TEST(Signals, EndTheProgramAndEverythingItStarted) {
    // A curl killed and not reaped would come to this test, as its zombie, once velto-mcp has gone.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const e2e::VeltoNode node({"--latency-ms", "4000"});
    struct Case {
        int signal;
        bool call_running;
        bool stdin_closed_first;  // how MCP clients stop a server: stdin, then SIGTERM
    };
    const Case cases[] = {
        {SIGTERM, true, false}, {SIGINT, true, false}, {SIGHUP, true, false},
        {SIGTERM, true, true},  {SIGTERM, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.call_running ? ", call running" : ", idle") +
                     (c.stdin_closed_first ? ", stdin closed first" : ""));
        Bridge bridge(node);
        const pid_t curl = c.call_running ? bridge.start_slow_call() : 0;
        if (c.stdin_closed_first) bridge.process.close_stdin();
        ASSERT_EQ(::kill(bridge.process.pid(), c.signal), 0);

        const std::optional<int> status = bridge.process.wait_within(1500ms);  // clients allow 2 s
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << "wait status " << *status;
        bridge.expect_nothing_left(curl);
    }
}

// A launcher that blocks the termination signals before it execs velto-mcp
// (the mask survives exec) holds nothing: velto-mcp sets its own.
TEST(Signals, AMaskInheritedBlockedHoldsNothing) {
    const e2e::VeltoNode node({"--latency-ms", "4000"});
    const std::vector<std::string> blocking = {
        "perl", "-e", "use POSIX; sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGTERM, SIGINT, SIGHUP)); exec @ARGV or die"};
    struct Case {
        int signal;
        bool call_running;
    };
    for (const Case& c : {Case{SIGTERM, true}, Case{SIGTERM, false}, Case{SIGHUP, false}}) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.call_running ? ", call running" : ", idle"));
        Bridge bridge(node, blocking);
        // Idle before any message: on Linux a message used to unblock them.
        if (c.call_running) bridge.start_slow_call();
        else ASSERT_TRUE(wait_until_waiting_for_input(bridge.process.pid()));
        ASSERT_EQ(::kill(bridge.process.pid(), c.signal), 0);

        const std::optional<int> status = bridge.process.wait_within(1500ms);
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << "wait status " << *status;
        bridge.expect_nothing_left();
    }
}

// As the first process of a PID namespace (as under `docker run -i`) a
// signal at its default action is dropped by the kernel; velto-mcp catches
// them, cleans up as elsewhere, and exits with 128 plus the signal's number.
TEST(Signals, EndTheFirstProcessOfAPidNamespace) {
    const std::vector<std::string> unshare = {"unshare", "--user", "--map-root-user", "--pid", "--fork"};
    {
        std::vector<std::string> probe = unshare;
        probe.push_back("true");
        e2e::Process tried(probe, {});
        const int status = tried.wait();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) GTEST_SKIP() << "unshare of a PID namespace is refused here";
    }
    const e2e::VeltoNode node({"--latency-ms", "4000"});
    struct Case {
        int signal;
        bool call_running;
    };
    for (const Case& c : {Case{SIGTERM, true}, Case{SIGTERM, false}, Case{SIGINT, false}, Case{SIGHUP, true}}) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.call_running ? ", call running" : ", idle"));
        Bridge bridge(node, unshare);
        // unshare waits for its child, velto-mcp, and exits with its status.
        bridge.process.write(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                             "\n");
        ASSERT_NE(bridge.process.read_line().find(R"("result")"), std::string::npos);
        const std::vector<pid_t> children = e2e::children_of(bridge.process.pid());
        ASSERT_EQ(children.size(), 1u);
        const pid_t velto = children.front();  // its id out here; in there it is 1
        if (c.call_running) bridge.start_slow_call(velto);
        ASSERT_EQ(::kill(velto, c.signal), 0);

        const std::optional<int> status = bridge.process.wait_within(1500ms);
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + c.signal) << "wait status " << *status;
        bridge.expect_nothing_left();
    }
}

// Nobody can read the replies any more (the reading end of velto-mcp's
// stdout is closed everywhere): it ends at once as a failed write of a reply
// ends it, whether idle or in a call, also where its parent outlives the
// client (npx: npm exec, then a shell, then velto-mcp).
TEST(Signals, NobodyReadingTheRepliesEndsTheProgram) {
    const e2e::VeltoNode node({"--latency-ms", "4000"});
    for (const bool through_a_shell : {false, true}) {
        for (const bool call_running : {true, false}) {
            SCOPED_TRACE(std::string(through_a_shell ? "through a shell" : "started directly") +
                         (call_running ? ", call running" : ", idle"));
            // Its stderr into a file, and the shell waits for it and exits with its status.
            const std::string to_file = "2>\"$TMPDIR/stderr\"";
            Bridge bridge(node, through_a_shell ? parent_shell("", to_file)
                                                : std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" \"$@\" " + to_file});
            const pid_t velto = through_a_shell ? std::stoi(bridge.process.read_line()) : bridge.process.pid();
            bridge.process.write(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                                 "\n");
            ASSERT_NE(bridge.process.read_line().find(R"("result")"), std::string::npos);
            if (call_running) bridge.start_slow_call(velto);
            bridge.process.close_stdout();

            const std::optional<int> status = bridge.process.wait_within(1500ms);
            ASSERT_TRUE(status.has_value()) << "still running";
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
            EXPECT_EQ(read_file(bridge.tmp.file("stderr")), "velto-mcp: stdio failed: Broken pipe (os error 32)\n");
            bridge.expect_nothing_left();
        }
    }
}

// The signal that ends a read of the input once nobody reads the replies
// does nothing else: sent by anyone, idle or during a call, it is as if
// never sent.
TEST(Signals, TheWakeSignalAloneChangesNothing) {
    const e2e::VeltoNode node({"--latency-ms", "300"});
    Bridge bridge(node, {});
    ASSERT_TRUE(wait_until_waiting_for_input(bridge.process.pid()));
    ASSERT_EQ(::kill(bridge.process.pid(), SIGURG), 0);
    bridge.process.write(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                         "\n");
    ASSERT_NE(bridge.process.read_line().find(R"("result")"), std::string::npos);
    bridge.start_slow_call();
    ASSERT_EQ(::kill(bridge.process.pid(), SIGURG), 0);
    EXPECT_EQ(e2e::tool_result(bridge.process.read_line()).structured.at("status"), 200);
    bridge.process.close_stdin();
    EXPECT_EQ(bridge.process.wait(), 0);
}

// Under nohup, or started by a shell that ignores the signal, the call goes on.
TEST(Signals, AnIgnoredSignalStaysIgnored) {
    const e2e::VeltoNode node({"--latency-ms", "1000"});
    Bridge bridge(node, {"/bin/sh", "-c", "trap '' HUP; exec \"$0\" \"$@\""});
    bridge.start_slow_call();
    ASSERT_EQ(::kill(bridge.process.pid(), SIGHUP), 0);

    EXPECT_EQ(e2e::tool_result(bridge.process.read_line()).structured.at("status"), 200);
    EXPECT_EQ(bridge.process.wait(), 0);
    EXPECT_EQ(e2e::body_files_in(bridge.tmp.path()), std::vector<std::string>{});
}


// The end of the process that started velto-mcp ends it as SIGTERM does: a
// client that dies without closing anything, or `npm exec`, which passes
// SIGTERM only to the shell it started velto-mcp from, leaves nothing behind.
TEST(Signals, TheEndOfTheParentEndsTheProgram) {
    // velto-mcp, orphaned, becomes this test's child, so its ending can be read.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const e2e::VeltoNode node({"--latency-ms", "4000"});
    struct Case {
        bool call_running;
        std::string before;  // in the parent, before it starts velto-mcp
        int ending_signal;
    };
    // The parent's shell starts velto-mcp with SIGINT ignored, as for any background job.
    const Case cases[] = {{true, "", SIGTERM}, {false, "", SIGTERM}, {true, "trap '' TERM; ", SIGHUP}};
    for (const auto& [call_running, before, ending_signal] : cases) {
        SCOPED_TRACE(std::string(call_running ? "call running" : "idle") + (before.empty() ? "" : ", " + before));
        Bridge bridge(node, parent_shell(before));
        const pid_t velto = std::stoi(bridge.process.read_line());
        // Once it answers, velto-mcp watches its parent. What the test writes
        // reaches velto-mcp; its curl is velto-mcp's child.
        bridge.process.write(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                             "\n");
        ASSERT_NE(bridge.process.read_line().find(R"("result")"), std::string::npos);
        if (call_running) {
            bridge.process.write(e2e::tool_call("velto_submit", SUBMIT_ARGS) + "\n");
            ASSERT_TRUE(e2e::wait_for_curl_child(velto).has_value());
            ASSERT_EQ(e2e::body_files_in(bridge.tmp.path()).size(), 1u);
        }
        ASSERT_EQ(::kill(bridge.process.pid(), SIGKILL), 0);
        ASSERT_TRUE(bridge.process.wait_within(1500ms).has_value());  // velto-mcp is ours from then on

        const std::optional<int> status = e2e::wait_for(velto, 1500ms);
        if (!status) ::kill(velto, SIGKILL);
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == ending_signal) << "wait status " << *status;
        bridge.expect_nothing_left();
    }
}

// The parent's id is read before start-up, so a parent that ends while
// velto-mcp starts (here, while it waits for its credentials file, a FIFO)
// is seen when the watch is set; also where its id has gone to another
// process by then.
TEST(Signals, AParentThatEndsDuringStartUpEndsTheProgram) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const e2e::VeltoNode node;
    for (const bool id_taken : {false, true}) {
        SCOPED_TRACE(id_taken ? "its id taken by another process" : "its id free");
        const e2e::TempDir tmp;
        const std::string credentials = tmp.file("credentials");
        ASSERT_EQ(::mkfifo(credentials.c_str(), 0600), 0);
        std::vector<std::string> argv = parent_shell();
        argv.insert(argv.end(), {e2e::binary(), node.url(), "--auth-file", credentials});
        e2e::Process parent(argv, {{"TMPDIR", tmp.path()}});
        const pid_t parent_id = parent.pid();
        const pid_t velto = std::stoi(parent.read_line());
        // A writer may open the FIFO without waiting once velto-mcp has opened it to read.
        int writer = -1;
        for (const auto deadline = std::chrono::steady_clock::now() + 10s;
             writer < 0 && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(2ms))
            writer = ::open(credentials.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0) << "velto-mcp never read its credentials";
        ASSERT_EQ(::kill(parent_id, SIGKILL), 0);
        ASSERT_TRUE(parent.wait_within(1500ms).has_value());
        const std::optional<shared::PidTaker> successor =
            id_taken ? shared::PidTaker::take(parent_id) : std::nullopt;
        if (id_taken && !successor) {
            ::close(writer);
            ::kill(velto, SIGKILL);
            e2e::wait_for(velto, 5s);
            GTEST_SKIP() << "cannot start a process under a chosen id here (needs CAP_SYS_ADMIN)";
        }
        const std::string line = "alice:s3cret\n";
        ASSERT_EQ(::write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ::close(writer);  // start-up goes on

        const std::optional<int> status = e2e::wait_for(velto, 1500ms);
        if (!status) {
            ::kill(velto, SIGKILL);
            e2e::wait_for(velto, 5s);
        }
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "wait status " << *status;
    }
}

}  // namespace
