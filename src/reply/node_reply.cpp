// The reply to a node answer, made in pieces, on a second thread when it is
// long, while this one writes the pieces already made.

#include "reply/node_reply.hpp"

#include "reply/chunked_output.hpp"
#include "json/json_tape.hpp"
#include "platform/memory_budget.hpp"
#include "reply/escaped_text.hpp"
#include "reply/reply.hpp"
#include "reply/wire_writer.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace velto {
namespace {

// A reply of more than a few pieces is made on a thread of its own while
// this one writes the pieces already made: copying a piece into the pipe to
// the client costs about as much as making it. Four buffers: one being
// made, one being written, two waiting.
constexpr std::size_t RELAYED_BUFFERS = 4;
constexpr std::size_t RELAYED_FROM_PIECES = 4;
static_assert(RELAYED_BUFFERS * REPLY_PIECE_BYTES == REPLY_PIECES_BYTES, "the memory budget's share for the reply");

// Everything a reply needs while it is written. It stays in one place, as
// the tape points into the body.
struct NodeReply {
    NodeReply(std::string frame_text, NodeResponse node_answer, std::size_t piece_bytes)
        : frame(std::move(frame_text)),
          text_at(stand_in(BODY_TEXT_STAND_IN)),
          value_at(stand_in(BODY_VALUE_STAND_IN)),
          answer(std::move(node_answer)),
          piece(std::max(std::min(piece_bytes, frame.size() + 3 * answer.body.text().size() + 64),
                         ChunkedOutput::MIN_CAPACITY)),
          out(piece, 2 * answer.body.text().size() >= RELAYED_FROM_PIECES * piece ? RELAYED_BUFFERS : 1) {}

    std::size_t stand_in(char mark) const {
        const std::size_t at = frame.find(mark);
        if (at == std::string::npos) throw std::logic_error("reply frame without its stand-in");
        return at;
    }

    std::string_view frame_part(std::size_t from, std::size_t to) const {
        return std::string_view(frame).substr(from, to - from);
    }

    int write(const ReplySink& sink) noexcept {
        return out.write(sink, [this](ChunkedOutput& pieces) { make(pieces); });
    }

    void make(ChunkedOutput& pieces) const noexcept {
        pieces.append(frame_part(0, text_at));
        write_escaped_text(pieces, answer.body.text());
        pieces.append(frame_part(text_at + 1, value_at));
        if (const std::optional<JsonTape>& tape = answer.body.tape()) write_wire(pieces, *tape);
        else write_escaped_text(pieces, answer.body.text());
        pieces.append(frame_part(value_at + 1, frame.size()));
    }

    const std::string frame;  // the reply line with its line feed, and the two stand-ins
    const std::size_t text_at;
    const std::size_t value_at;
    const NodeResponse answer;
    const std::size_t piece;
    ChunkedOutput out;
};

}  // namespace

ReplyWriter node_reply_writer(const Json& frame, NodeResponse answer, std::size_t piece_bytes) {
    auto reply = std::make_unique<NodeReply>(to_wire(frame) + "\n", std::move(answer), piece_bytes);
    if (reply->text_at > reply->value_at) throw std::logic_error("reply frame with its stand-ins out of order");
    return [reply = std::move(reply)](const ReplySink& sink) { return reply->write(sink); };
}

}  // namespace velto
