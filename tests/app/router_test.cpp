// The router: every message handled by its method, with curl replaced by an
// in-process fake node, and what the message loop reads of a line ahead.

#include "app/router.hpp"

#include "shared/expected.hpp"
#include "shared/fake_node.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <new>
#include <optional>
#include <string>

using shared::FakeNode;
using shared::failure_result;
using shared::query_args;
using velto::CurlCommand;
using velto::NodeResponse;
using velto::NodeTarget;
using velto::Result;

namespace {

TEST(HandleMessage, OneNodeRequestPerCallAndNoneForNotifications) {
    FakeNode node;
    node.answer = NodeResponse{200, "[{\"seq\":5}]\n"};
    velto::ReplyIfBeyondMemory if_beyond_memory;
    std::optional<velto::Reply> reply = velto::handle_message(
        R"({"jsonrpc":"2.0","id":"c1","method":"tools/call","params":{"name":"velto_log","arguments":{"from":5}}})",
        node.access(), if_beyond_memory);
    ASSERT_TRUE(reply);
    EXPECT_EQ(velto::reply_line(std::move(*reply)),
              R"({"id":"c1","jsonrpc":"2.0","result":{)" + expected::META +
              R"(,"content":[{"text":"[{\"seq\":5}]\n","type":"text"}],)"
              R"("isError":false,"resultType":"complete","structuredContent":{"body":[{"seq":5}],"status":200}}})"
              "\n");
    ASSERT_EQ(node.commands.size(), 1u);
    EXPECT_EQ(node.commands[0].args, query_args("/api/log", {"from=5"}));

    const std::string silent[] = {
        R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"velto_log","arguments":{"from":5}}})",
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"velto_log","_meta":{)"
        R"("io.modelcontextprotocol/protocolVersion":"2025-06-18"},"arguments":{"from":5}}})",
        R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"name":"velto_log","arguments":{"from":5}}})",
    };
    for (const std::string& line : silent) {
        velto::ReplyIfBeyondMemory silent_if_beyond;
        velto::handle_message(line, node.access(), silent_if_beyond);
        EXPECT_EQ(node.commands.size(), 1u) << line;
        EXPECT_FALSE(silent_if_beyond) << line;
    }
}

// An answer that does not fit reaches the thread's edge as std::bad_alloc,
// with the call's tool error left for it and the body file gone; before the
// node is asked, no reply is left, and the session ends there.
TEST(HandleMessage, AnAnswerBeyondMemoryLeavesTheToolErrorForTheEdge) {
    for (const char* tool : {"velto_log", "velto_appeal"}) {
        FakeNode node;
        velto::NodeAccess access = node.access();
        const velto::CurlRunner fake = node.runner();
        access.run = [&](const NodeTarget& target, CurlCommand command,
                         velto::InFlightCall& in_flight) -> Result<NodeResponse> {
            (void)fake(target, std::move(command), in_flight);
            throw std::bad_alloc();
        };
        const std::string line = std::string(R"({"jsonrpc":"2.0","id":"c1","method":"tools/call","params":{"name":")") +
                                 tool + R"(","arguments":{"from":5,"attempt_id":1}}})";
        velto::ReplyIfBeyondMemory if_beyond_memory;
        EXPECT_THROW(velto::handle_message(line, access, if_beyond_memory), std::bad_alloc) << tool;
        ASSERT_TRUE(if_beyond_memory) << tool;
        std::string written;
        EXPECT_EQ(if_beyond_memory()([&written](std::string_view piece) {
            written += piece;
            return 0;
        }),
                  0);
        EXPECT_EQ(written, R"({"id":"c1","jsonrpc":"2.0","result":)" +
                               failure_result(std::string(velto::NODE_ANSWER_BEYOND_MEMORY)) + "}\n")
            << tool;
        for (const std::string& path : node.body_paths) EXPECT_NE(::access(path.c_str(), F_OK), 0) << tool;
    }
}

#if defined(__GLIBC__)
std::size_t heap_in_use() {
    const struct mallinfo2 heap = ::mallinfo2();
    return heap.uordblks + heap.hblkhd;
}

// Taking a tree apart allocates, and cannot fail and go on: by the time the
// node is asked, and its answer's room taken, the message's tree and the
// request's payload made from it are gone, whether the arguments went to the
// query or into a body file.
TEST(HandleMessage, TheMessagesTreeIsGoneBeforeTheNodeIsAsked) {
    std::string zeros = "[0";
    for (int i = 1; i < 1'000'000; ++i) zeros += ",0";
    zeros += ']';
    const std::string lines[] = {
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"velto_log","arguments":{"from":5,"x":)" +
            zeros + "}}}",
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"velto_submit","arguments":{)"
        R"("payload_hex":"ab","signature_hex":"cd","workspace":"main","x":)" + zeros + "}}}",
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"velto_log","arguments":{"from":5},"x":)" +
            zeros + "}}",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line.substr(0, 90));
        FakeNode node;
        const velto::CurlRunner fake = node.runner();
        std::size_t before = 0;
        std::size_t asked = 0;
        velto::NodeAccess access = node.access();
        access.run = [&](const NodeTarget& target, CurlCommand command, velto::InFlightCall& in_flight) {
            asked = heap_in_use();
            return fake(target, std::move(command), in_flight);
        };
        before = heap_in_use();
        velto::ReplyIfBeyondMemory if_beyond_memory;
        ASSERT_TRUE(velto::handle_message(line, access, if_beyond_memory).has_value());
        ASSERT_EQ(node.commands.size(), 1u);
        // A million values take 16 MB as a tree; the curl arguments and the body file's path, little.
        EXPECT_LT(asked, before + 1'000'000) << "held when the node was asked: " << asked - before;
    }
}
#endif

// Input is read beside a running message only where the text test says it
// may be a call: it must never miss one that a cancellation stops, however
// its method is written, and it lets the usual other messages through.
TEST(MayStopWhenCancelled, NeverMissesACallAndPassesOverOtherMessages) {
    struct Row {
        std::string line;
        bool may_stop;
    };
    const Row rows[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"velto_log"}})", true},
        {R"({"jsonrpc":"2.0","id":"a","method":"tools\/call","params":{"name":"velto_log"}})", true},
        {R"({"jsonrpc":"2.0","id":2,"method":"\u0074ools/call","params":{"name":"velto_log"}})", true},
        {R"({"id":3,"params":{"name":"velto_log"},"method":"tools/call","jsonrpc":"2.0"})", true},
        {R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})", false},
        {R"({"jsonrpc":"2.0","id":5,"method":"ping"})", false},
        {R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})", false},
        {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})", false},
        {"not json", false},
    };
    for (const Row& row : rows) {
        const std::optional<velto::RequestIdentity> identity = velto::request_identity(row.line);
        EXPECT_EQ(identity && identity->stops_when_cancelled, row.may_stop) << row.line;
        EXPECT_EQ(velto::may_stop_when_cancelled(row.line), row.may_stop) << row.line;
    }
}

// The look at the envelope reads every line alike; the router names a
// cancellation only in a valid notification, and a request only with an id.
TEST(ReadAhead, NamesACancellationOnlyInAValidNotificationAndARequestOnlyWithAnId) {
    struct Row {
        std::string line;
        std::optional<std::string> request_id;
        bool call;
        std::optional<std::string> cancelled;
    };
    const std::string PARAMS = R"(,"params":{"requestId":5}})";
    const Row rows[] = {
        {R"({"jsonrpc":"2.0","method":"notifications/cancelled")" + PARAMS, std::nullopt, false, "5"},
        {R"({"jsonrpc":"2.0","method":"notifications\/cancelled")" + PARAMS, std::nullopt, false, "5"},
        {R"({"jsonrpc":"2.0","method":"notifications/\u0063ancelled")" + PARAMS, std::nullopt, false, "5"},
        {R"({"jsonrpc":"2.0","id":9,"method":"notifications/cancelled")" + PARAMS, "9", false, std::nullopt},
        {R"({"jsonrpc":"1.0","method":"notifications/cancelled")" + PARAMS, std::nullopt, false, std::nullopt},
        {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"requestId":5,"note":"cancelled"}})",
         std::nullopt, false, std::nullopt},
        {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"velto_log"}})", std::nullopt, false,
         std::nullopt},
        {R"({"jsonrpc":"1.0","id":1,"method":"tools/call"})", std::nullopt, false, std::nullopt},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call"} x)", std::nullopt, false, std::nullopt},
        {R"({"jsonrpc":"2.0","id":"a","method":"tools/call"})", R"("a")", true, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const std::optional<velto::RequestIdentity> identity = velto::request_identity(row.line);
        EXPECT_EQ(identity ? std::optional<std::string>(identity->id) : std::nullopt, row.request_id);
        if (identity) {
            EXPECT_EQ(identity->stops_when_cancelled, row.call);
        }
        EXPECT_EQ(velto::cancelled_request_id(row.line), row.cancelled);
    }
}

}  // namespace
