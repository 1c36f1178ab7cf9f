// velto-mcp ended by a termination signal, as MCP clients end their servers,
// while the real curl waits on a slow stand-in node: nothing it started may
// outlive it.

#include "harness.hpp"
#include "leaks.hpp"
#include "session.hpp"
#include "tool_calls.hpp"
#include "velto_node.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>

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

    // Starts a JSON-body call and waits until its body file and curl exist.
    void start_slow_call() {
        process.write(e2e::tool_call("velto_submit", SUBMIT_ARGS) + "\n");
        ASSERT_TRUE(e2e::wait_for_curl_child(process.pid()).has_value());
        ASSERT_EQ(e2e::body_files_in(tmp.path()).size(), 1u);
    }
};

TEST(Signals, EndTheProgramAndEverythingItStarted) {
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
        if (c.call_running) bridge.start_slow_call();
        if (c.stdin_closed_first) bridge.process.close_stdin();
        ASSERT_EQ(::kill(bridge.process.pid(), c.signal), 0);

        const std::optional<int> status = bridge.process.wait_within(1500ms);  // clients allow 2 s
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << "wait status " << *status;
        EXPECT_EQ(e2e::curls_with_env(bridge.curl_mark), std::vector<pid_t>{});
        EXPECT_EQ(e2e::body_files_in(bridge.tmp.path()), std::vector<std::string>{});
    }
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
    // A parent that starts velto-mcp on its own stdin, says its pid and waits.
    const std::vector<std::string> parent = {"/bin/sh", "-c", "exec 3<&0; \"$0\" \"$@\" <&3 3<&- & echo $!; wait"};
    for (const bool call_running : {true, false}) {
        SCOPED_TRACE(call_running ? "call running" : "idle");
        Bridge bridge(node, parent);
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
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "wait status " << *status;
        EXPECT_EQ(e2e::curls_with_env(bridge.curl_mark), std::vector<pid_t>{});
        EXPECT_EQ(e2e::body_files_in(bridge.tmp.path()), std::vector<std::string>{});
    }
}

}  // namespace
