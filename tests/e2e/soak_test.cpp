// 2,000 tool calls in one velto-mcp process, mixing successes with every fault
// the process outlives. Afterwards nothing may have piled up: no curl child,
// no body file, no descriptor, no thread, and no memory beyond what it held
// after the first five hundred calls.

#include "fake_curl.hpp"
#include "harness.hpp"
#include "leaks.hpp"
#include "session.hpp"
#include "tool_calls.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

const std::string API = "http://127.0.0.1:9";
const std::string SUBMIT = e2e::tool_call("velto_submit", R"({"payload_hex":"ab","key_id":"k1","workspace":"main"})");
const std::string LOG = e2e::tool_call("velto_log", R"({"from":5})");

constexpr int CALLS = 2000;
// Under AddressSanitizer the main thread, which frees each reply once it is
// written, keeps the freed chunks in its allocator cache while every message
// thread takes fresh ones: the resident size climbs for the first 250 to 300
// calls, then stays (glibc shows no such climb).
constexpr int BASELINE_AFTER = 500;
constexpr int CHILD_CHECK_EVERY = 50;
// glibc keeps freed memory in its arenas and returns it only in chunks, so
// the resident size drifts by some pages between two points; 1 MiB over 1,900
// calls still shows a leak of about 550 bytes per call.
constexpr long RSS_TOLERANCE_KIB = 1024;

// Where one step's faults are set up: the fake curl's script files and TMPDIR.
struct Scene {
    std::string fake_dir;
    std::string tmpdir;

    void write(const std::string& name, const std::string& content) const {
        std::ofstream(fake_dir + "/" + name, std::ios::binary) << content;
    }
    // Back to a well-behaved curl, an existing TMPDIR, and no old run records.
    void reset() const {
        for (const char* name : {"output", "exit", "signal", "skip_stdin"}) fs::remove(fake_dir + "/" + name);
        if (fs::exists(tmpdir + ".away")) fs::rename(tmpdir + ".away", tmpdir);
        for (const auto& entry : fs::directory_iterator(fake_dir))
            if (entry.path().filename().string().starts_with("run-")) fs::remove_all(entry.path());
    }
};

struct Step {
    std::string name;
    void (*prepare)(const Scene&);
    std::string request;
    std::string text;  // the reply's content text
};

const Step STEPS[] = {
    {"success with a body file", [](const Scene& s) { s.write("output", "{\"seq\":1}\n200"); }, SUBMIT, "{\"seq\":1}"},
    {"success with a query", [](const Scene& s) { s.write("output", "[]\n200"); }, LOG, "[]"},
    {"node error", [](const Scene& s) { s.write("output", "{\"error\":\"conflict\"}\n409"); }, SUBMIT,
     "{\"error\":\"conflict\"}"},
    {"curl killed by a signal", [](const Scene& s) { s.write("signal", "9"); }, SUBMIT, e2e::NODE_UNREACHABLE},
    {"curl exits non-zero", [](const Scene& s) { s.write("exit", "7"); }, LOG, e2e::NODE_UNREACHABLE},
    {"invalid UTF-8", [](const Scene& s) { s.write("output", "\"\xFF\"\n200"); }, SUBMIT,
     "the velto node returned non-UTF-8 data"},
    {"no status", [](const Scene& s) { s.write("output", "{}"); }, LOG, "curl returned no HTTP status"},
    {"invalid status", [](const Scene& s) { s.write("output", "{}\n2xx"); }, SUBMIT,
     "curl returned an invalid HTTP status"},
    {"config write fails", [](const Scene& s) { s.write("skip_stdin", ""); }, SUBMIT, "could not configure curl"},
    {"body file cannot be created", [](const Scene& s) { fs::rename(s.tmpdir, s.tmpdir + ".away"); }, SUBMIT,
     "could not create a private request-body file"},
    {"curl cannot start", [](const Scene&) {}, e2e::tool_call("velto_search", R"({"q":"a\u0000b"})"),
     "could not start curl"},
    {"bad arguments", [](const Scene&) {}, e2e::tool_call("velto_schema", R"({"x":1})"),
     "this tool takes no arguments"},
};

struct Usage {
    std::size_t descriptors;
    long rss_kib;
};

Usage usage_of(pid_t pid) { return {e2e::open_descriptor_count(pid), e2e::status_number(pid, "VmRSS")}; }

// Under AddressSanitizer freed memory waits in a quarantine that would read as growth.
std::string without_quarantine() {
    const char* given = std::getenv("ASAN_OPTIONS");
    return std::string(given != nullptr ? given : "") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
}

TEST(Soak, TwoThousandCallsLeaveNothingBehind) {
    const e2e::TempDir tmp;
    const std::string tmpdir = tmp.file("bodies");
    fs::create_directory(tmpdir);
    // Bigger than a pipe holds, so that a curl that never reads it makes the write fail.
    tmp.write("auth", "alice:" + std::string(128 * 1024, 't') + "\n");
    const e2e::FakeCurl fake;
    const Scene scene{*fake.env().at("FAKE_CURL_DIR"), tmpdir};
    e2e::EnvChanges env = fake.env();
    env.insert_or_assign("TMPDIR", tmpdir);
    env.insert_or_assign("ASAN_OPTIONS", without_quarantine());
    e2e::Session session({API, "--auth-file", tmp.file("auth")}, env);

    Usage baseline{};
    for (int call = 1; call <= CALLS; ++call) {
        const Step& step = STEPS[static_cast<std::size_t>(call) % std::size(STEPS)];
        step.prepare(scene);
        const e2e::ToolResult result = e2e::tool_result(session.call(step.request));
        scene.reset();
        ASSERT_EQ(result.text, step.text) << "call " << call << ": " << step.name;
        ASSERT_EQ(e2e::body_files_in(tmpdir), std::vector<std::string>{}) << "call " << call << ": " << step.name;
        // Scanning /proc is slow; unreaped children would pile up, so a sample finds them.
        if (call % CHILD_CHECK_EVERY == 0) {
            ASSERT_EQ(e2e::children_of(session.pid()), std::vector<pid_t>{}) << "call " << call;
        }
        if (call == BASELINE_AFTER) baseline = usage_of(session.pid());
    }

    const Usage end = usage_of(session.pid());
    EXPECT_EQ(e2e::children_of(session.pid()), std::vector<pid_t>{});
    EXPECT_EQ(end.descriptors, baseline.descriptors);
    EXPECT_LE(end.rss_kib, baseline.rss_kib + RSS_TOLERANCE_KIB) << "baseline " << baseline.rss_kib << " KiB";
    // The main thread, the watch on the parent and the watch on the replies' reader.
    EXPECT_EQ(e2e::status_number(session.pid(), "Threads"), 3);
    EXPECT_EQ(e2e::curls_with_env("FAKE_CURL_DIR=" + scene.fake_dir), std::vector<pid_t>{});
    std::cout << "[ soak     ] descriptors " << end.descriptors << "; RSS " << baseline.rss_kib << " KiB after "
              << BASELINE_AFTER << " calls, " << end.rss_kib << " KiB after " << CALLS << "\n";
}

}  // namespace
