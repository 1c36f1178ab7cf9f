// velto-mcp held to its bounds by a client that writes more than it can hold:
// requests read ahead while a call runs, under a limit on the address space
// and without one, and a single line larger than the limit leaves room for.
// Whatever the input, the program must end by exit, not by a signal, and
// leave no curl and no request-body file behind.

#include "fake_curl.hpp"
#include "harness.hpp"
#include "leaks.hpp"
#include "session.hpp"
#include "tool_calls.hpp"
#include "writer.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using namespace std::chrono_literals;
using e2e::Json;
using e2e::Writer;

const std::string API = "http://127.0.0.1:9";
const std::string APPEAL = e2e::tool_call("velto_appeal", R"({"attempt_id":7})");
const std::string BEYOND_MEMORY =
    "the velto node's answer does not fit in the memory velto-mcp may use: ask the node for less, for example "
    "with a smaller limit or a narrower query";
constexpr std::size_t MIB = std::size_t{1} << 20;

// A ping of about `bytes` bytes, its padding in a parameter that ping ignores.
std::string ping(std::size_t id, std::size_t bytes) {
    const std::string head = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping","params":{"pad":")";
    const std::string tail = "\"}}";
    return head + std::string(bytes - std::min(bytes, head.size() + tail.size()), 'x') + tail;
}

// Pings with ids first_id, first_id + 1, ..., one per line, of about `bytes` each.
std::string pings(std::size_t first_id, std::size_t count, std::size_t bytes) {
    std::string text;
    text.reserve(count * (bytes + 1));
    for (std::size_t i = 0; i < count; ++i) text += ping(first_id + i, bytes) + "\n";
    return text;
}

bool exited_with(std::optional<int> wait_status, int status) {
    return wait_status && WIFEXITED(*wait_status) && WEXITSTATUS(*wait_status) == status;
}

// Closes stdin, checks that nothing more is written, and waits for the end.
std::optional<int> end_session(e2e::Process& velto) {
    velto.close_stdin();
    EXPECT_EQ(velto.read_rest(), "") << "a reply nobody asked for";
    return velto.wait_within(60s);
}

template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// velto-mcp against `fake` with its body files in `tmp`, under a limit of
// `limit_kib` (none: no limit) with its standard error in tmp's "stderr".
struct Launch {
    std::vector<std::string> argv;
    e2e::EnvChanges env;
};
Launch launch_in(const e2e::FakeCurl& fake, const e2e::TempDir& tmp, std::optional<std::size_t> limit_kib) {
    Launch launch{limit_kib ? e2e::address_space_limited(*limit_kib, tmp.file("stderr")) : std::vector<std::string>{},
                  fake.env()};
    launch.argv.insert(launch.argv.end(), {e2e::binary(), API});
    launch.env["TMPDIR"] = tmp.path();
    return launch;
}

// After velto-mcp has ended: none of this fake's curls runs (velto-mcp reaps
// its curl before it ends), and no body file is in `tmpdir`.
void expect_nothing_left(const e2e::FakeCurl& fake, const std::string& tmpdir) {
    EXPECT_EQ(e2e::curls_with_env("FAKE_CURL_DIR=" + *fake.env().at("FAKE_CURL_DIR")), std::vector<pid_t>{});
    EXPECT_EQ(e2e::body_files_in(tmpdir), std::vector<std::string>{});
}

// Ends the session: status 0, with the stderr file named "stderr" in `tmp`
// shown otherwise, and nothing left.
void expect_ended_in_order(e2e::Process& velto, const e2e::FakeCurl& fake, const e2e::TempDir& tmp) {
    const std::optional<int> status = end_session(velto);
    EXPECT_TRUE(exited_with(status, 0)) << (status ? e2e::describe_wait_status(*status) : "still running") << "; stderr: "
                                        << e2e::file_text(tmp.file("stderr"));
    std::filesystem::remove(tmp.file("stderr"));
    expect_nothing_left(fake, tmp.path());
}

// Reads the replies to the pings with ids first_id, ...; false at the first
// that is missing or out of order.
bool read_ping_replies(e2e::Process& velto, std::size_t first_id, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::string reply;
        try {
            reply = velto.read_line(60s);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "reply " << i << " of " << count << ": " << e.what();
            return false;
        }
        const Json id = Json::parse(reply).at("id");
        if (id != first_id + i) {
            ADD_FAILURE() << "reply " << i << " has id " << id << ", not " << first_id + i;
            return false;
        }
    }
    return true;
}

struct FloodRow {
    std::string label;
    std::size_t limit_kib;
    std::size_t pings;  // of about 1 KB each
};

// Requests pile up while a call waits on a slow node, in a process whose
// address space is limited: they are held within the limit, and every one is
// answered once the call is.
TEST(Limits, RequestsReadAheadUnderAnAddressSpaceLimitAreAllAnswered) {
    SKIP_UNDER_ADDRESS_SANITIZER();
    const FloodRow rows[] = {
        {"6,000 pings under 128 MiB", 128 * 1024, 6'000},
        {"20 MB of pings under 256 MiB", 256 * 1024, 20'000},
    };
    for (const FloodRow& row : rows) {
        SCOPED_TRACE(row.label);
        const e2e::FakeCurl fake;
        fake.sleep_after_output(4'000);
        const e2e::TempDir tmp;
        const Launch launch = launch_in(fake, tmp, row.limit_kib);
        e2e::Process velto(launch.argv, launch.env);

        velto.write(APPEAL + "\n");
        ASSERT_TRUE(e2e::wait_for_curl_child(velto.pid()).has_value());
        Writer writer(velto, pings(2, row.pings, 1000));

        std::string reply;
        try {
            reply = velto.read_line(60s);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "no reply to the call: " << e.what();
        }
        if (!reply.empty()) {
            EXPECT_EQ(Json::parse(reply).at("id"), 1) << reply.substr(0, 500);
            const e2e::ToolResult result = e2e::tool_result(reply);
            if (result.text == "{}") {
                EXPECT_EQ(result.structured, Json({{"status", 200}, {"body", Json::object()}}));
            } else {
                EXPECT_EQ(result.text, BEYOND_MEMORY);
                EXPECT_EQ(result.structured, e2e::transport_failure());
            }
            EXPECT_TRUE(read_ping_replies(velto, 2, row.pings));
        }
        EXPECT_TRUE(writer.finish()) << "velto-mcp stopped reading after " << writer.accepted() << " of "
                                     << writer.size() << " bytes";
        expect_ended_in_order(velto, fake, tmp);
    }
}

// One line larger than what the limit leaves: velto-mcp cannot hold it, so it
// says so in one line and exits with status 1, as on any failed read of its
// input, instead of being killed by an allocation that fails.
TEST(Limits, ALineLargerThanTheAddressSpaceAllowsEndsWithStatusOne) {
    SKIP_UNDER_ADDRESS_SANITIZER();
    const e2e::FakeCurl fake;
    const e2e::TempDir tmp;
    const Launch launch = launch_in(fake, tmp, 256 * 1024);
    e2e::Process velto(launch.argv, launch.env);

    Writer writer(velto, ping(1, 200 * MIB) + "\n");
    const std::optional<int> status = velto.wait_within(120s);
    ASSERT_TRUE(status.has_value()) << "still running after " << writer.accepted() << " bytes";
    EXPECT_TRUE(exited_with(status, 1)) << e2e::describe_wait_status(*status);
    const std::string err = e2e::file_text(tmp.file("stderr"));
    EXPECT_TRUE(err.starts_with("velto-mcp: ")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(err.ends_with("\n")) << err;
    EXPECT_EQ(velto.read_rest(), "");
    EXPECT_TRUE(fake.runs().empty());
    std::filesystem::remove(tmp.file("stderr"));
    expect_nothing_left(fake, tmp.path());
}

// A tools/call whose arguments hold `value` (JSON text).
std::string call_with(const std::string& value) {
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"velto_log","arguments":{"from":)" + value +
           "}}}";
}

// `item` `count` times, comma-separated, in brackets.
std::string array_of(const std::string& item, std::size_t count) {
    std::string text = "[";
    text.reserve(count * (item.size() + 1) + 2);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        text += item;
    }
    text += ']';
    return text;
}

// Lines that fit in memory as text but whose tree is many times larger: the
// JSON library cannot run out of memory while it builds a tree and go on, so
// velto-mcp must see that coming and end in order, or answer.
TEST(Limits, DenseLinesUnderAnAddressSpaceLimitEndInOrder) {
    SKIP_UNDER_ADDRESS_SANITIZER();
    std::string members = "{";
    for (std::size_t i = 0; i < 400'000; ++i) {
        if (i > 0) members += ',';
        members += "\"k" + std::to_string(i) + "\":0";
    }
    members += '}';
    const struct {
        std::string name;
        std::string value;
    } lines[] = {
        {"16 MB of [0,0,...]", array_of("0", 8'000'000)},
        {"4 MB of [\"\",\"\",...]", array_of(R"("")", 1'300'000)},
        {"16 MB of [[],[],...]", array_of("[]", 5'300'000)},
        {"6 MB of members", members},
        {"40 MB in one string", std::string(40'000'000, 'a').insert(0, 1, '"').append(1, '"')},
    };
    const e2e::FakeCurl fake;
    for (const std::size_t limit_mib : {std::size_t{128}, std::size_t{256}}) {
        for (const auto& line : lines) {
            SCOPED_TRACE(line.name + " under " + std::to_string(limit_mib) + " MiB");
            const e2e::TempDir tmp;
            const Launch launch = launch_in(fake, tmp, limit_mib * 1024);
            e2e::Process velto(launch.argv, launch.env);
            Writer writer(velto, call_with(line.value) + "\n");
            const bool all_written = writer.finish();  // a line refused as it is read is not read to its end
            velto.close_stdin();
            const std::string out = velto.read_rest();
            const std::optional<int> status = velto.wait_within(60s);
            ASSERT_TRUE(status.has_value()) << "still running";
            const std::string err = e2e::file_text(tmp.file("stderr"));
            if (exited_with(status, 0)) {
                EXPECT_TRUE(all_written);
                EXPECT_NE(out.find(R"("id":1)"), std::string::npos) << "exit 0 without a reply";
            } else {
                EXPECT_TRUE(exited_with(status, 1)) << e2e::describe_wait_status(*status) << "; stderr: " << err;
                EXPECT_EQ(err, "velto-mcp: stdio failed: a line does not fit in the memory velto-mcp may use\n");
            }
            std::filesystem::remove(tmp.file("stderr"));
            expect_nothing_left(fake, tmp.path());
        }
    }
}

// Without a limit, what is read ahead is bounded all the same: while a call
// runs, velto-mcp takes in some of 40 MiB of requests and then leaves the
// rest in the pipe, its memory staying small; all of them are answered in
// order once the call is.
TEST(Limits, ReadAheadStopsWhileACallRunsAndResumesAfterIt) {
    const e2e::FakeCurl fake;
    fake.sleep_after_output(120'000);  // ended by the test
    const e2e::TempDir tmp;
    e2e::EnvChanges env = fake.env();
    env["TMPDIR"] = tmp.path();
    e2e::Process velto({e2e::binary(), API}, env);

    velto.write(APPEAL + "\n");
    const std::optional<pid_t> curl = e2e::wait_for_curl_child(velto.pid());
    ASSERT_TRUE(curl.has_value());
    constexpr std::size_t PINGS = 10'240;
    Writer writer(velto, pings(2, PINGS, 4096));  // 40 MiB

    // Until velto-mcp takes no more for 2 s, or has taken it all.
    std::size_t seen = 0;
    auto unchanged_since = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually(
        [&] {
            const std::size_t now = writer.accepted();
            if (now != seen) {
                seen = now;
                unchanged_since = std::chrono::steady_clock::now();
            }
            return now == writer.size() || std::chrono::steady_clock::now() - unchanged_since > 2s;
        },
        120s));
    EXPECT_LT(writer.accepted(), writer.size()) << "all of it was read ahead";
    const long peak_kib = e2e::status_number(velto.pid(), "VmHWM");
    EXPECT_GT(peak_kib, 0);
    // 16 MiB held takes under 20 MiB here; AddressSanitizer's red zones and
    // shadow add more than as much again (about 50 MiB in all).
    const long bound_kib = e2e::UNDER_ADDRESS_SANITIZER ? 96 * 1024 : 64 * 1024;
    EXPECT_LT(peak_kib, bound_kib) << "peak resident size in KiB";
    ASSERT_EQ(e2e::proc_file(*curl, "comm"), "curl\n") << "the call is over already";

    ASSERT_EQ(::kill(*curl, SIGKILL), 0);  // the node request breaks off
    const std::string reply = velto.read_line(60s);
    EXPECT_EQ(Json::parse(reply).at("id"), 1) << reply;
    EXPECT_EQ(e2e::tool_result(reply).text, e2e::NODE_UNREACHABLE);
    EXPECT_TRUE(read_ping_replies(velto, 2, PINGS));
    EXPECT_TRUE(writer.finish());
    const std::optional<int> status = end_session(velto);
    EXPECT_TRUE(exited_with(status, 0)) << (status ? e2e::describe_wait_status(*status) : "still running");
    expect_nothing_left(fake, tmp.path());
}

}  // namespace

namespace {

std::string cancellation(int request_id) {
    return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + std::to_string(request_id) +
           "}}";
}

// A velto_submit_batch of `ops` operations, about 60 bytes each.
std::string batch_call(int id, std::size_t ops) {
    std::string list;
    for (std::size_t i = 0; i < ops; ++i) {
        if (i > 0) list += ',';
        list += R"({"payload_hex":"ab","signature_hex":"cd","channel":"main"})";
    }
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"velto_submit_batch","arguments":{"ops":[)" + list + "]}}}";
}

struct CancelRow {
    std::string label;
    std::optional<std::size_t> limit_mib;
    std::string before;  // handled before the call, written with it
    std::string call;    // id 1, to a node that does not answer
};

// A running call is stopped by a cancellation read beside it, whatever the
// call's size, whatever came before it, and under a limit on the address
// space: no reply for it, the next message answered, status 0 at the end.
TEST(Limits, ARunningCallOfAnySizeIsCancelled) {
    SKIP_UNDER_ADDRESS_SANITIZER();
    const std::string large_argument = std::string(R"({"from":0,"x":")") + std::string(20 * MIB, 'x') + "\"}";
    const CancelRow rows[] = {
        {"a call larger than what is read ahead", std::nullopt, "", e2e::tool_call("velto_log", large_argument)},
        {"a small call after a line larger than what is read ahead", std::nullopt, ping(7, 20 * MIB) + "\n",
         e2e::tool_call("velto_log", R"({"from":0})")},
        {"a 36 KB batch under 128 MiB", 128, "", batch_call(1, 640)},
        {"a 36 KB batch under 512 MiB", 512, "", batch_call(1, 640)},
    };
    for (const CancelRow& row : rows) {
        SCOPED_TRACE(row.label);
        const e2e::FakeCurl fake;
        fake.sleep_after_output(60'000);
        const e2e::TempDir tmp;
        const Launch launch = launch_in(fake, tmp, row.limit_mib ? std::optional<std::size_t>(*row.limit_mib * 1024) : std::nullopt);
        e2e::Process velto(launch.argv, launch.env);

        Writer writer(velto, row.before + row.call + "\n");
        ASSERT_TRUE(writer.finish());
        if (!row.before.empty()) {
            EXPECT_EQ(Json::parse(velto.read_line(60s)).at("id"), 7);
        }
        ASSERT_TRUE(e2e::wait_for_curl_child(velto.pid()).has_value());
        velto.write(cancellation(1) + "\n" + ping(2, 100) + "\n");
        std::string reply;
        try {
            reply = velto.read_line(20s);  // the node holds the call for a minute
        } catch (const std::exception& e) {
            ADD_FAILURE() << "no reply to the ping: " << e.what();
        }
        if (!reply.empty()) {
            EXPECT_EQ(Json::parse(reply).at("id"), 2) << reply.substr(0, 300);
        }
        expect_ended_in_order(velto, fake, tmp);
    }
}

// Under a limit, a message that is answered once is answered each time it
// comes again, and one that is refused is refused the first time: the room
// for a message does not shrink as the session goes on.
TEST(Limits, WhatFitsOnceFitsEveryTime) {
    SKIP_UNDER_ADDRESS_SANITIZER();
    constexpr int TIMES = 6;
    ::signal(SIGPIPE, SIG_IGN);  // a write to a velto-mcp that ended fails instead
    for (const std::size_t bytes : {std::size_t{2'000'000}, std::size_t{4'000'000}, std::size_t{10'600'000}}) {
        SCOPED_TRACE(std::to_string(bytes) + " bytes of request body under 128 MiB");
        const e2e::FakeCurl fake;
        const e2e::TempDir tmp;
        const Launch launch = launch_in(fake, tmp, 128 * 1024);
        e2e::Process velto(launch.argv, launch.env);
        const std::string call = e2e::tool_call(
            "velto_submit", R"({"payload_hex":")" + std::string(bytes, 'a') + R"(","signature_hex":"cd","channel":"main"})");
        int answered = 0;
        try {
            for (; answered < TIMES; ++answered) {
                velto.write(call + "\n");
                EXPECT_EQ(e2e::tool_result(velto.read_line(60s)).text, "{}");
            }
        } catch (const std::exception&) {  // it ended: refused
        }
        const std::optional<int> status = end_session(velto);
        if (answered == TIMES) {
            EXPECT_TRUE(exited_with(status, 0)) << (status ? e2e::describe_wait_status(*status) : "still running");
        } else {
            EXPECT_EQ(answered, 0) << "answered, then refused";
            EXPECT_TRUE(exited_with(status, 1)) << (status ? e2e::describe_wait_status(*status) : "still running");
            EXPECT_EQ(e2e::file_text(tmp.file("stderr")),
                      "velto-mcp: stdio failed: a line does not fit in the memory velto-mcp may use\n");
        }
        if (bytes < 5'000'000) {
            EXPECT_EQ(answered, TIMES) << "a message this small must fit";
        }
        std::filesystem::remove(tmp.file("stderr"));
        expect_nothing_left(fake, tmp.path());
    }
}

}  // namespace

namespace {

// The peak resident size, in KiB, of a velto-mcp that handled `call`.
long peak_after(const std::string& call) {
    const e2e::FakeCurl fake;
    const e2e::TempDir tmp;
    const Launch launch = launch_in(fake, tmp, std::nullopt);
    e2e::Process velto(launch.argv, launch.env);
    velto.write(call + "\n");
    EXPECT_EQ(e2e::tool_result(velto.read_line(60s)).text, "{}");
    const long peak_kib = e2e::status_number(velto.pid(), "VmHWM");
    EXPECT_TRUE(exited_with(end_session(velto), 0));
    return peak_kib;
}

// A request body is the arguments' tree moved, not copied, and written out
// as text; a "channel" made from "workspace" is that value's text, not a
// second tree. So a body call takes little more at its peak than a GET call
// whose arguments are read and dropped.
TEST(Limits, ABodyCallHoldsItsArgumentsOnce) {
    if (e2e::UNDER_ADDRESS_SANITIZER) GTEST_SKIP() << "AddressSanitizer's red zones and shadow change the sizes";
    const std::string zeros = array_of("0", 1'000'000);  // 2 MB of text, 16 MB and more of tree
    const long get = peak_after(e2e::tool_call("velto_log", R"({"from":0,"x":)" + zeros + "}"));
    const struct {
        std::string name;
        std::string call;
    } bodies[] = {
        {"the arguments", e2e::tool_call("velto_submit", R"({"payload_hex":"ab","signature_hex":"cd","channel":"main","x":)" +
                                                             zeros + "}")},
        {"a channel made from the workspace",
         e2e::tool_call("velto_submit", R"({"payload_hex":"ab","signature_hex":"cd","workspace":)" + zeros + "}")},
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body.name);
        EXPECT_LT(peak_after(body.call), get + 8 * 1024) << "KiB, against " << get << " KiB for the GET call";
    }
}

}  // namespace

namespace {

// A request read ahead that is too large to be looked at within the look's
// share (a third of it: 2.7 MB under 128 MiB) is held as it is: a
// cancellation cannot name it, so it is answered in its turn, while the
// running call that the same cancellations name stops.
TEST(Limits, ARequestTooLargeToLookAtIsAnsweredInItsTurn) {
    SKIP_UNDER_ADDRESS_SANITIZER();
    const e2e::FakeCurl fake;
    fake.sleep_after_output(60'000);
    const e2e::TempDir tmp;
    const Launch launch = launch_in(fake, tmp, 128 * 1024);
    e2e::Process velto(launch.argv, launch.env);
    velto.write(e2e::tool_call("velto_log", R"({"from":0})") + "\n");
    ASSERT_TRUE(e2e::wait_for_curl_child(velto.pid()).has_value());
    Writer writer(velto, ping(5, 4'000'000) + "\n" + cancellation(5) + "\n" + cancellation(1) + "\n");
    EXPECT_TRUE(writer.finish());
    EXPECT_EQ(Json::parse(velto.read_line(20s)).at("id"), 5);  // the call's curl holds it a minute
    expect_ended_in_order(velto, fake, tmp);
}

// A credentials file too large for the memory velto-mcp may use cannot be
// read, as any other: the start-up error, never an abort.
TEST(Limits, ACredentialsFileBeyondMemoryCannotBeRead) {
    SKIP_UNDER_ADDRESS_SANITIZER();
    const e2e::FakeCurl fake;
    const e2e::TempDir tmp;
    {
        std::ofstream file(tmp.file("credentials"), std::ios::binary);
        file << "alice:" << std::string(100'000'000, 't') << "\n";
    }
    Launch launch = launch_in(fake, tmp, 64 * 1024);
    launch.argv.insert(launch.argv.end(), {"--auth-file", tmp.file("credentials")});
    e2e::Process velto(launch.argv, launch.env);
    const std::optional<int> status = end_session(velto);
    EXPECT_TRUE(exited_with(status, 2)) << (status ? e2e::describe_wait_status(*status) : "still running");
    EXPECT_EQ(e2e::file_text(tmp.file("stderr")), "velto-mcp: could not read auth file\n");
}

// A call too large to be looked at while it is held learns its identity in
// its turn: a cancellation that searched the held lines before it ran does
// not keep a later one from stopping it while it runs.
TEST(Limits, ACallTooLargeToLookAtWhileHeldIsCancelledWhileItRuns) {
    SKIP_UNDER_ADDRESS_SANITIZER();
    const e2e::FakeCurl fake;
    fake.sleep_after_output(60'000);
    const e2e::TempDir tmp;
    const Launch launch = launch_in(fake, tmp, 128 * 1024);
    e2e::Process velto(launch.argv, launch.env);
    velto.write(e2e::tool_call("velto_log", R"({"from":0})") + "\n");
    const std::optional<pid_t> first = e2e::wait_for_curl_child(velto.pid());
    ASSERT_TRUE(first.has_value());
    const std::string large_call = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"velto_log",)"
                                   R"("arguments":{"from":0},"pad":")" +
                                   std::string(4'000'000, 'x') + "\"}}";
    Writer writer(velto, large_call + "\n" + cancellation(3) + "\n" + cancellation(1) + "\n");
    EXPECT_TRUE(writer.finish());
    std::optional<pid_t> second;
    for (int tries = 0; tries < 2000 && (!second || second == first); ++tries)
        second = e2e::wait_for_curl_child(velto.pid());
    ASSERT_TRUE(second.has_value() && second != first) << "the large call never reached curl";
    velto.write(cancellation(7) + "\n" + ping(8, 100) + "\n");
    EXPECT_EQ(Json::parse(velto.read_line(20s)).at("id"), 8);  // neither call is answered
    expect_ended_in_order(velto, fake, tmp);
}

}  // namespace
