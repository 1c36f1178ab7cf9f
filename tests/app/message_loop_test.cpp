// The message loop over pipes, with handlers that stand in for the program's:
// which thread handles and which writes, line endings, and a failed handling.

#include "app/message_loop.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs the loop over pipes; the input is small enough to sit in the pipe whole.
struct LoopRun {
    int status;
    std::string out;
    std::string err;
};

std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

LoopRun run_loop(const std::string& input, const velto::MessageHandler& handle, const velto::CancelRules& rules = {}) {
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
    if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        throw std::runtime_error("short write");
    ::close(in[1]);
    const int status =
        velto::run_message_loop(in[0], out[1], err[1], handle, velto::TerminationSignals::none(), rules);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    return {status, drain(out[0]), drain(err[0])};
}

TEST(MessageLoopUnit, AThrowingHandlerEndsTheLoopWithStatusOne) {
    const std::function<void()> throwers[] = {
        [] { throw std::runtime_error("boom"); },
        [] { throw 42; },
    };
    for (const auto& thrower : throwers) {
        std::vector<std::string> handled;
        const LoopRun r = run_loop("a\nboom\nc\n", [&](std::string_view line, velto::ReplyIfBeyondMemory&) -> std::optional<velto::ReplyWriter> {
            handled.emplace_back(line);
            if (line == "boom") thrower();
            return velto::text_reply("reply " + std::string(line));
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "reply a\n");
        EXPECT_TRUE(r.err.ends_with("velto-mcp: stdio failed: MCP request thread panicked\n")) << r.err;
        EXPECT_EQ(handled, (std::vector<std::string>{"a", "boom"}));
    }
}

// Running out of memory ends the session, unless the handling left the reply
// for it first; that reply may run out of memory too.
TEST(MessageLoopUnit, RunningOutOfMemoryIsAnsweredOnlyWithTheReplyTheHandlingLeft) {
    struct Case {
        const char* label;
        std::function<void(velto::ReplyIfBeyondMemory&)> leave;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {"nothing left", [](velto::ReplyIfBeyondMemory&) {}, 1, "reply a\n"},
        {"a reply left",
         [](velto::ReplyIfBeyondMemory& reply) { reply = [] { return velto::text_reply("does not fit"); }; }, 0,
         "reply a\ndoes not fit\nreply c\n"},
        {"a reply that does not fit either",
         [](velto::ReplyIfBeyondMemory& reply) { reply = []() -> velto::ReplyWriter { throw std::bad_alloc(); }; },
         1, "reply a\n"},
    };
    for (const Case& c : cases) {
        const LoopRun r = run_loop("a\nbig\nc\n", [&](std::string_view line, velto::ReplyIfBeyondMemory& if_beyond)
                                                       -> std::optional<velto::ReplyWriter> {
            if (line == "big") {
                c.leave(if_beyond);
                throw std::bad_alloc();
            }
            return velto::text_reply("reply " + std::string(line));
        });
        EXPECT_EQ(r.status, c.status) << c.label;
        EXPECT_EQ(r.out, c.out) << c.label;
        if (c.status == 1) {
            EXPECT_TRUE(r.err.ends_with("velto-mcp: stdio failed: a line does not fit in the memory velto-mcp may use\n"))
                << c.label << ": " << r.err;
        }
    }
}

// A line read ahead is looked at once at most, whatever asks: a cancellation
// as it is read, the cancellation's search for the requests it names, the
// running message's identity when its turn comes.
TEST(MessageLoopUnit, EachLineIsLookedAtOnceAtMost) {
    std::map<std::string, int> looks;
    velto::CancelRules rules;
    rules.may_cancel = [](std::string_view line) { return line.starts_with('c'); };
    rules.look = [&looks](std::string_view line) {
        ++looks[std::string(line)];
        velto::LineLook look;
        if (line.starts_with("cancel:")) look.cancels = std::string(line.substr(7));
        else look.request = velto::RequestIdentity{std::string(line.substr(line.find(':') + 1)), true};
        return look;
    };
    const LoopRun r = run_loop(
        "req:1\nreq:2\ncreq:3\ncancel:2\n",
        [](std::string_view line, velto::ReplyIfBeyondMemory&) -> std::optional<velto::ReplyWriter> {
            if (line.starts_with("cancel:")) return std::nullopt;
            return velto::text_reply(std::string(line));
        },
        rules);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "req:1\ncreq:3\n");  // req:2 was cancelled before its turn
    for (const auto& [line, count] : looks) EXPECT_EQ(count, 1) << line;
    EXPECT_EQ(looks.size(), 4u);
}

TEST(MessageLoopUnit, HandsOnEachLineWithoutItsEndingOffTheMainThread) {
    const std::thread::id main_thread = std::this_thread::get_id();
    std::vector<std::thread::id> threads;
    // Only a CR right before the LF belongs to the line ending.
    const LoopRun r = run_loop("a\r\n\nb\rc\r", [&](std::string_view line, velto::ReplyIfBeyondMemory&) -> std::optional<velto::ReplyWriter> {
        threads.push_back(std::this_thread::get_id());
        if (line.empty()) return std::nullopt;
        return velto::text_reply(std::string(line));
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a\nb\rc\r\n");
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(threads.size(), 3u);
    for (const std::thread::id id : threads) EXPECT_NE(id, main_thread);
}

TEST(MessageLoopUnit, WritesAReplyInPiecesAfterTheHandlingIsOver) {
    const std::thread::id main_thread = std::this_thread::get_id();
    std::vector<std::thread::id> writers;
    const LoopRun r = run_loop("a\nb\n", [&](std::string_view line, velto::ReplyIfBeyondMemory&) -> std::optional<velto::ReplyWriter> {
        return [&writers, text = std::string(line)](const velto::ReplySink& sink) {
            writers.push_back(std::this_thread::get_id());
            for (const std::string_view piece : {std::string_view("{"), std::string_view(text), std::string_view("}\n")})
                if (const int error = sink(piece); error != 0) return error;
            return 0;
        };
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{a}\n{b}\n");
    EXPECT_EQ(writers, (std::vector<std::thread::id>{main_thread, main_thread}));
}

// A client may hand over a standard input that does not block: an empty read
// there means waiting, and the loop must leave the descriptor's flags alone.
TEST(MessageLoopUnit, WaitsOnAStandardInputThatDoesNotBlock) {
    int in[2], out[2], err[2];
    ASSERT_EQ(::pipe(in) | ::pipe(out) | ::pipe(err), 0);
    const int flags = ::fcntl(in[0], F_GETFL) | O_NONBLOCK;
    ASSERT_EQ(::fcntl(in[0], F_SETFL, flags), 0);
    ASSERT_EQ(::write(in[1], "a\n", 2), 2);
    int status = -1;
    std::thread loop([&] {
        status = velto::run_message_loop(in[0], out[1], err[1], [](std::string_view line, velto::ReplyIfBeyondMemory&) {
            return std::optional<velto::ReplyWriter>(velto::text_reply(std::string(line)));
        });
    });
    char reply[2];
    ASSERT_EQ(::read(out[0], reply, 2), 2);  // the loop then finds standard input empty
    ASSERT_EQ(::write(in[1], "b\n", 2), 2);
    ::close(in[1]);
    loop.join();
    ::close(out[1]);
    ::close(err[1]);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(drain(out[0]), "b\n");
    EXPECT_EQ(drain(err[0]), "");
    EXPECT_EQ(::fcntl(in[0], F_GETFL), flags);
    ::close(in[0]);
}

// Standard output that takes a little at a time: a non-blocking pipe (as
// some clients hand their servers) that its reader drains in odd amounts,
// with pauses. Every reply arrives whole and in order, however each write
// is cut.
TEST(MessageLoopUnit, WholeRepliesReachANonBlockingPipeDrainedInOddAmounts) {
    std::mt19937 random(22);
    static const std::string text = [] {
        std::string bytes(std::size_t{6} << 20, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
        return bytes;
    }();
    std::vector<std::vector<std::string_view>> replies(3);
    std::string expected;
    for (std::vector<std::string_view>& reply : replies) {
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t length = std::min<std::size_t>(text.size() - at, 1 + random() % (300 << 10));
            reply.push_back(std::string_view(text).substr(at, length));
            expected.append(text, at, length);
            at += length;
        }
        reply.push_back("\n");
        expected += '\n';
    }

    int in[2], out[2], err[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    ASSERT_EQ(::fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(::write(in[1], "0\n1\n2\n", 6), 6);
    ::close(in[1]);
    std::string received;
    std::thread reader([&received, &random, fd = out[0]] {
        std::vector<char> buffer(1 << 20);
        for (unsigned round = 0;; ++round) {
            if (round % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a pause
            const ssize_t n = ::read(fd, buffer.data(), 1 + random() % buffer.size());
            if (n <= 0) return;
            received.append(buffer.data(), static_cast<std::size_t>(n));
        }
    });
    const int status = velto::run_message_loop(in[0], out[1], err[1], [&](std::string_view line, velto::ReplyIfBeyondMemory&) {
        return std::optional<velto::ReplyWriter>([&replies, which = std::stoul(std::string(line))](const velto::ReplySink& sink) {
            for (const std::string_view piece : replies[which])
                if (const int error = sink(piece); error != 0) return error;
            return 0;
        });
    });
    ::close(out[1]);
    reader.join();
    ::close(in[0]);
    ::close(out[0]);
    ::close(err[1]);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(drain(err[0]), "");
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);  // megabytes: not printed
}

}  // namespace
