// A client's notifications/cancelled, and input that arrives while a call is
// running, against a fake curl that answers and then sleeps: the messages
// read meanwhile are held, and handled as if read after the call's reply,
// except that a cancellation acts at once.

#include "fake_curl.hpp"
#include "harness.hpp"
#include "launch.hpp"
#include "leaks.hpp"
#include "session.hpp"
#include "tool_calls.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

const std::string GET_CALL = e2e::tool_call("velto_log", R"({"from":5})");
const std::string BODY_CALL =
    e2e::tool_call("velto_submit", R"({"payload_hex":"ab","signature_hex":"cd","channel":"main"})");
const std::string QUEUED_CALL =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"velto_log","arguments":{"from":5}}})";

std::string cancel(const std::string& request_id) {
    return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + request_id +
           R"(,"reason":"Request timed out"}})";
}

std::string ping(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})"; }

constexpr int HANGS = 30'000;     // ms: the call must be cut short, far sooner
constexpr int FINISHES = 1'000;   // ms: long enough for the lines after it to arrive while it runs

struct Row {
    std::string label;
    int curl_sleep_ms;
    std::string call;                    // id 1, written first
    std::vector<std::string> then;       // written together once its curl runs
    bool close_stdin = false;            // right after `then`
    std::vector<std::string> reply_ids;  // of every reply, in order
    int status = 0;
};

// Waits up to 10 s: a curl killed before it records its run would look like none ran.
bool curl_has_recorded_its_run(const e2e::FakeCurl& fake) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (fake.runs().empty()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Zombies included, by the name they keep; the sanitizers' own helpers at exit are not curl.
std::vector<pid_t> curl_children(pid_t parent) { return e2e::curls_started_by(parent); }

TEST(Cancellation, StopsTheNamedCallAtOnceAndChangesNothingElse) {
    const Row rows[] = {
        {"a running GET call cancelled", HANGS, GET_CALL, {cancel("1"), ping(2)}, false, {"2"}},
        {"a running JSON-body call cancelled", HANGS, BODY_CALL, {cancel("1"), ping(2)}, false, {"2"}},
        {"the method and the id written with escapes", HANGS, GET_CALL,
         {R"({"jsonrpc":"2.0","method":"notifications/\u0063ancelled","params":{"requestId":1,"requestId":1e0,"requestId":1}})",
          ping(2)},
         false, {"2"}},
        {"a later requestId or params replaces an earlier one", FINISHES, GET_CALL,
         {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"requestId":[1]}})",
          R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1},"params":{}})", ping(2)},
         false, {"1", "2"}},
        {"a queued call cancelled", HANGS, GET_CALL, {QUEUED_CALL, cancel("2"), cancel("1"), ping(3)}, false, {"3"}},
        {"another id, and the same number written otherwise", FINISHES, GET_CALL,
         {cancel("7"), cancel("1.0"), ping(2)}, false, {"1", "2"}},
        {"the same digits as a string", FINISHES, GET_CALL, {cancel(R"("1")"), ping(2)}, false, {"1", "2"}},
        {"a cancellation sent as a request is an unknown method", FINISHES, GET_CALL,
         {R"({"jsonrpc":"2.0","id":3,"method":"notifications/cancelled","params":{"requestId":1}})", ping(2)}, false,
         {"1", "3", "2"}},
        {"an invalid line during a call ends the loop at its turn", FINISHES, GET_CALL,
         {ping(2), "\xFF", ping(3)}, false, {"1", "2"}, 1},
        {"end of input during a call: the call is answered", FINISHES, GET_CALL, {ping(2)}, true, {"1", "2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const e2e::FakeCurl fake;
        fake.sleep_after_output(row.curl_sleep_ms);
        const e2e::TempDir tmp;
        e2e::EnvChanges env = fake.env();
        env["TMPDIR"] = tmp.path();
        e2e::Process velto({e2e::binary(), "http://127.0.0.1:9"}, env);

        velto.write(row.call + "\n");
        ASSERT_TRUE(e2e::wait_for_curl_child(velto.pid()).has_value());
        ASSERT_TRUE(curl_has_recorded_its_run(fake));
        velto.write(e2e::lines(row.then));
        if (row.close_stdin) velto.close_stdin();
        for (const std::string& id : row.reply_ids) {
            const std::string reply = velto.read_line(20s);  // a hung call would hold it for 30 s
            EXPECT_EQ(e2e::Json::parse(reply).at("id").dump(), id) << reply;
        }
        EXPECT_EQ(curl_children(velto.pid()), std::vector<pid_t>{}) << "curl is still there";
        EXPECT_EQ(e2e::body_files_in(tmp.path()), std::vector<std::string>{});

        velto.close_stdin();
        EXPECT_EQ(velto.read_rest(), "") << "a reply for a cancelled or later request";
        const int status = velto.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == row.status) << "wait status " << status;
        EXPECT_EQ(fake.runs().size(), 1u) << "a cancelled queued call ran";
    }
}

// Waits up to 10 s for `done`.
template <class Done>
bool eventually(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A call stopped by a cancellation must not stop the calls after it: each of
// them still starts its curl, and, for a JSON body, writes its body file.
TEST(Cancellation, TheNextCallReachesCurlAndBringsBackTheAnswer) {
    const std::string next_call = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":)"
                                  R"({"name":"velto_appeal","arguments":{"attempt_id":7}}})";
    for (const std::string& cancelled : {GET_CALL, BODY_CALL}) {
        SCOPED_TRACE(cancelled);
        const e2e::FakeCurl fake;
        fake.sleep_after_output(HANGS);
        const e2e::TempDir tmp;
        e2e::EnvChanges env = fake.env();
        env["TMPDIR"] = tmp.path();
        e2e::Process velto({e2e::binary(), "http://127.0.0.1:9"}, env);

        velto.write(cancelled + "\n");
        ASSERT_TRUE(e2e::wait_for_curl_child(velto.pid()).has_value());
        ASSERT_TRUE(curl_has_recorded_its_run(fake));
        velto.write(cancel("1") + "\n");
        ASSERT_TRUE(eventually([&] { return curl_children(velto.pid()).empty(); })) << "the cancelled curl runs on";

        fake.sleep_after_output(0);
        fake.output("{\"appeal\":\"recorded\"}\n200");
        velto.write(next_call + "\n");
        const std::string reply = velto.read_line(20s);
        EXPECT_EQ(e2e::Json::parse(reply).at("id"), 2) << reply;
        const e2e::ToolResult result = e2e::tool_result(reply);
        EXPECT_EQ(result.text, "{\"appeal\":\"recorded\"}");
        EXPECT_EQ(result.structured.at("status"), 200);
        const auto runs = fake.runs();
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[1].body, "{\"attempt_id\":7}");

        const int status = velto.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
        EXPECT_EQ(e2e::body_files_in(tmp.path()), std::vector<std::string>{});
    }
}

// A cancellation removes the running call's body file at once. The path is
// then free, and a file someone else creates there is theirs: when the
// call's own thread unwinds later, it must not remove that file. Here it
// unwinds late for sure: a child of the fake curl keeps curl's output open for
// two seconds after curl is killed, so the thread reads on until then.
TEST(Cancellation, ABodyFileRemovedOnCancellationIsNotRemovedAgain) {
    const e2e::FakeCurl fake;
    fake.sleep_after_output(HANGS);
    fake.hold_stdout_after_exit(2000);
    const e2e::TempDir tmp;
    e2e::EnvChanges env = fake.env();
    env["TMPDIR"] = tmp.path();
    e2e::Process velto({e2e::binary(), "http://127.0.0.1:9"}, env);

    velto.write(BODY_CALL + "\n");
    ASSERT_TRUE(e2e::wait_for_curl_child(velto.pid()).has_value());
    std::optional<pid_t> holder;
    ASSERT_TRUE(eventually([&] {
        const auto runs = fake.runs();
        if (!runs.empty()) holder = runs[0].stdout_holder;
        return holder.has_value();
    }));
    const std::vector<std::string> bodies = e2e::body_files_in(tmp.path());
    ASSERT_EQ(bodies.size(), 1u);
    const std::string path = tmp.file(bodies[0]);

    velto.write(cancel("1") + "\n");
    ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(path); })) << "not removed on cancellation";
    const int planted = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(planted, 0) << path;
    ASSERT_EQ(::write(planted, "not velto-mcp's", 15), 15);
    ::close(planted);
    // Still holding curl's output, so the call's thread has not unwound yet.
    ASSERT_TRUE(e2e::proc_file(*holder, "cmdline").starts_with(std::string("curl", 5)))
        << "the holder is gone already: the test proves nothing";

    velto.write(ping(2) + "\n");
    const std::string reply = velto.read_line(20s);  // once the call's thread is done
    EXPECT_EQ(e2e::Json::parse(reply).at("id"), 2) << reply;
    velto.close_stdin();
    EXPECT_EQ(velto.read_rest(), "");
    const int status = velto.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;

    EXPECT_TRUE(std::filesystem::exists(path)) << "velto-mcp removed a file it had not made";
    std::filesystem::remove(path);
    EXPECT_EQ(e2e::body_files_in(tmp.path()), std::vector<std::string>{});
    // The holder ended before velto-mcp could: only then did the call's thread see the end of curl's output.
    EXPECT_EQ(e2e::curls_with_env("FAKE_CURL_DIR=" + *fake.env().at("FAKE_CURL_DIR")), std::vector<pid_t>{});
}

}  // namespace
