// The reply to a node answer, written in pieces, against the reply the tree
// gives: the same line, byte for byte, for every layout of a body and for
// bodies that are not JSON, whatever the size of the pieces.

#include "platform/escape_kernels.hpp"
#include "reply/chunked_output.hpp"
#include "reply/node_reply.hpp"
#include "protocol/envelope.hpp"
#include "tools/tool_result.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

using velto::Json;
using velto::NodeResponse;

namespace {

std::string tree_line(const Json& id, const NodeResponse& answer) {
    return velto::to_wire(velto::success_reply(id, velto::complete_result(velto::tool_response_result(answer)))) + "\n";
}

struct Written {
    std::string line;
    std::vector<std::size_t> pieces;
    int status;
};

Written write_in_pieces(const Json& id, const NodeResponse& answer, std::size_t piece_bytes) {
    const Json frame = velto::success_reply(id, velto::complete_result(velto::tool_response_frame(answer.status)));
    velto::ReplyWriter writer = velto::node_reply_writer(frame, answer, piece_bytes);
    Written written;
    written.status = writer([&](std::string_view piece) {
        written.line.append(piece);
        written.pieces.push_back(piece.size());
        return 0;
    });
    return written;
}

void expect_as_tree(const Json& id, const NodeResponse& answer) {
    const std::string expected = tree_line(id, answer);
    const std::string label = std::string(answer.body.text().substr(0, 60));
    for (const std::size_t piece_bytes : {std::size_t{0}, std::size_t{777}, velto::REPLY_PIECE_BYTES}) {
        const Written written = write_in_pieces(id, answer, piece_bytes);
        EXPECT_EQ(written.status, 0);
        EXPECT_TRUE(written.line == expected) << label << " in pieces of " << piece_bytes;
        for (const std::size_t piece : written.pieces) EXPECT_LE(piece, std::max(piece_bytes, velto::ChunkedOutput::MIN_CAPACITY));
    }
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A log page of at least `bytes` bytes in wire form: sorted keys, no spaces.
std::string wire_log_page(std::size_t bytes) {
    std::string page = R"({"entries":[)";
    for (int seq = 0; page.size() < bytes; ++seq) {
        if (seq > 0) page += ',';
        page += R"({"author":"l\u00e9na","hash":")" + std::string(64, 'a') +
                R"(","op":{"kind":"ref.update","summary":"say \"hi\"\n"},"seq":)" + std::to_string(seq) +
                R"(,"sig":")" + std::string(150, 'b') + R"(","t":1.5})";
    }
    return page + R"(],"next":null})";
}

TEST(NodeReply, WritesTheLineTheTreeGivesForEveryLayout) {
    const std::string page = wire_log_page(300'000);
    // Without escapes or doubles the page is its own wire form, passed on as it stands.
    const std::string verbatim =
        replace_all(replace_all(replace_all(page, "l\\u00e9na", "lena"), "1.5}", "15}"), R"(say \"hi\"\n)", "say hi");
    const std::vector<std::string> bodies = {
        page,
        verbatim,
        " \r\n" + page + "\n",
        replace_all(replace_all(page, ",\"", ", \""), "\":", "\": "),                          // spaced
        replace_all(replace_all(page, ",\"", ",\n    \""), "{\"", "{\n    \""),             // indented
        replace_all(page, R"({"author":"l\u00e9na",)", R"({"zz":0,"author":"l\u00e9na",)"),  // unsorted keys
        replace_all(page, R"("t":)", R"("author":"again","t":)"),                           // a repeated key: the last wins
        replace_all(page, "1.5}", "1.50e0}"),                                               // numbers spelled otherwise
        replace_all(page, "\\u00e9", "\xC3\xA9"),
        std::string(300'000, '[') + "]]",  // not JSON: a string
        "[" + page + "," + std::string(127, '[') + std::string(127, ']') + "]",  // too deep: a string
        page + " x",
        std::string(100'000, '"') + std::string(100'000, '\x01') + std::string(100'000, '\\'),
        "", "null", "\"\"", "[1,2]\n", "<html>\n</html>", "-0", "1e400", "1e-400", "18446744073709551616",
        R"({"b":1,"a":{"d":[],"c":{}},"b":[-0.0]})", R"({"a\u0062":1,"ab":2,"\ud83d\ude00":3})", R"("\ud800")",
        "\xEF\xBB\xBF{}", std::string("{}\0", 3),
    };
    // The text is escaped by every kernel compiled in that this processor runs.
    for (const velto::EscapeKernel& kernel : velto::escape_kernels()) {
        SCOPED_TRACE(kernel.name);
        ASSERT_TRUE(velto::use_escape_kernel(kernel.name));
        for (const std::string& body : bodies) expect_as_tree(7, {200, body});
        for (const std::uint16_t status : std::initializer_list<std::uint16_t>{0, 199, 200, 299, 300, 404, 65535}) expect_as_tree(1, {status, "{\"ok\":true}"});
        for (const Json& id : {Json("c\t1\x01\""), Json(-1.5), Json(18446744073709551615ULL)}) expect_as_tree(id, {200, "[]"});
    }
    velto::use_escape_kernel(velto::escape_kernels().front().name);
}

// A long reply is made on a second thread while the pieces already made are
// written: no piece may change while it is being written.
TEST(NodeReply, PiecesStayUntouchedWhileTheyAreWritten) {
    const std::string page = wire_log_page(1 << 20);
    const NodeResponse answer{200, replace_all(page, ",\"", ", \"")};
    const Json frame = velto::success_reply(1, velto::complete_result(velto::tool_response_frame(200)));
    velto::ReplyWriter writer = velto::node_reply_writer(frame, answer, 4096);
    std::string line;
    int changed = 0;
    EXPECT_EQ(writer([&](std::string_view piece) {
        const std::string before(piece);
        for (int i = 0; i < 50; ++i) std::this_thread::yield();  // the maker's chance to run ahead
        changed += piece != before;
        line += before;
        return 0;
    }), 0);
    EXPECT_EQ(changed, 0);
    EXPECT_TRUE(line == tree_line(1, answer));
}

TEST(NodeReply, StopsHandingOnPiecesAfterAFailedWrite) {
    const NodeResponse answer{200, wire_log_page(3 << 20)};
    const Json frame = velto::success_reply(1, velto::complete_result(velto::tool_response_frame(200)));
    velto::ReplyWriter writer = velto::node_reply_writer(frame, answer);
    int calls = 0;
    EXPECT_EQ(writer([&](std::string_view) { return ++calls == 2 ? EPIPE : 0; }), EPIPE);
    EXPECT_EQ(calls, 2);
}

}  // namespace
