// The reply to a node answer, written in pieces from the tape, against the
// tree: on any body, the tape reader refuses exactly what parse_json refuses,
// whether it reads the body whole or while it arrives a few bytes at a time,
// writes the wire text to_wire writes, and the whole reply line is the one
// the tree gives; and every escape kernel compiled in that this processor
// runs writes the body as a string, in pieces, as the tree does. Input: one
// byte that sets the size of the pieces, then the body (bodies that are not
// UTF-8 are refused before either reader sees them).

#include "../tests/json/arriving_in_pieces.hpp"
#include "check.hpp"
#include "platform/escape_kernels.hpp"
#include "reply/chunked_output.hpp"
#include "reply/escaped_text.hpp"
#include "json/json.hpp"
#include "json/json_tape.hpp"
#include "reply/node_reply.hpp"
#include "protocol/envelope.hpp"
#include "tools/tool_result.hpp"
#include "json/utf8.hpp"
#include "reply/wire_writer.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Appends every piece, and checks that none is larger than asked for.
velto::ReplySink collecting_sink(std::string& out, std::size_t piece_bytes) {
    return [&out, piece_bytes](std::string_view piece) {
        FUZZ_REQUIRE(!piece.empty() && piece.size() <= std::max(piece_bytes, velto::ChunkedOutput::MIN_CAPACITY));
        out.append(piece);
        return 0;
    };
}

// Read while it arrives a few bytes at a time, with curl's status after it,
// the body gives the same tape as when it is read whole.
void check_arriving(const std::string& body, std::size_t piece, bool is_json, const std::string& whole_wire) {
    velto::testing::ArrivingInPieces arriving(body, piece);
    const std::optional<velto::JsonTape> tape = arriving.read_body_tape(body.size());
    FUZZ_REQUIRE(tape.has_value() == is_json);
    if (!tape) return;
    std::string written;
    const velto::ReplySink sink = collecting_sink(written, 0);
    velto::ChunkedOutput out(0);
    out.start(sink);
    velto::write_wire(out, *tape);
    FUZZ_REQUIRE(out.finish() == 0);
    FUZZ_REQUIRE(written == whole_wire);
}

void check_wire_text(const std::string& body, std::size_t piece_bytes, std::size_t arriving_piece) {
    const std::optional<velto::Json> tree = velto::parse_json(body);
    const std::optional<velto::JsonTape> tape = velto::JsonTape::read(body);
    FUZZ_REQUIRE(tree.has_value() == tape.has_value());
    check_arriving(body, arriving_piece, tree.has_value(), tree ? velto::to_wire(*tree) : std::string());
    if (!tree) return;
    FUZZ_REQUIRE(tape->words_used() <= body.size());
    FUZZ_REQUIRE(tape->order_used() <= body.size() / 2 + 2);
    std::string written;
    const velto::ReplySink sink = collecting_sink(written, piece_bytes);
    velto::ChunkedOutput out(piece_bytes);
    out.start(sink);
    velto::write_wire(out, *tape);
    FUZZ_REQUIRE(out.finish() == 0);
    FUZZ_REQUIRE(written == velto::to_wire(*tree));
}

void check_escaped_text(const std::string& body, std::size_t piece_bytes) {
    const std::string expected = velto::to_wire(velto::Json(body));
    for (const velto::EscapeKernel& kernel : velto::escape_kernels()) {
        std::string written;
        const velto::ReplySink sink = collecting_sink(written, piece_bytes);
        velto::ChunkedOutput out(piece_bytes);
        out.start(sink);
        velto::write_escaped_text(out, body, kernel);
        FUZZ_REQUIRE(out.finish() == 0);
        FUZZ_REQUIRE(written == expected);
    }
}

void check_reply_line(const std::string& body, std::uint16_t status, std::size_t piece_bytes) {
    const velto::NodeResponse answer{status, body};
    const velto::Json id = 7;
    const std::string expected =
        velto::to_wire(velto::success_reply(id, velto::complete_result(velto::tool_response_result(answer)))) + "\n";
    const velto::Json frame = velto::success_reply(id, velto::complete_result(velto::tool_response_frame(status)));
    velto::ReplyWriter writer = velto::node_reply_writer(frame, answer, piece_bytes);
    std::string written;
    FUZZ_REQUIRE(writer(collecting_sink(written, piece_bytes)) == 0);
    FUZZ_REQUIRE(written == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece_bytes = std::size_t{data[0]} * 16;  // from the smallest buffer up to 4 KB
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (!velto::is_valid_utf8(body)) return 0;
    check_wire_text(body, piece_bytes, std::size_t{data[0]} % 7 + 1);
    check_escaped_text(body, piece_bytes);
    check_reply_line(body, static_cast<std::uint16_t>(200 + data[0] % 3 * 100), piece_bytes);
    return 0;
}
