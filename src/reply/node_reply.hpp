#pragma once
// The reply to a tool call that the node answered, written in pieces: the
// body's text escaped as the content, then the body's wire form (or the
// same string, when it is not one JSON value) as the structured content.
// Byte for byte the line that the tree of tool_response_result gives, with
// no buffer of the body's size and no tree.

#include "json/json.hpp"
#include "node/node_response.hpp"
#include "reply/reply_sink.hpp"

#include <cstddef>

namespace velto {

// The largest piece handed to the sink. Pieces of a quarter megabyte sit on
// small pages: a huge page is fresh memory that, on a virtual machine, may
// first have to be fetched back from the host, and larger pieces save little
// (a call to write per quarter megabyte).
inline constexpr std::size_t REPLY_PIECE_BYTES = std::size_t{256} << 10;

// `frame` is the whole reply with the tool result with the stand-ins (reply.hpp) as its result. The
// body is read and checked, and every buffer allocated, before this returns;
// the writer then only writes. `piece_bytes` (tests) makes the pieces smaller.
ReplyWriter node_reply_writer(const Json& frame, NodeResponse answer, std::size_t piece_bytes = REPLY_PIECE_BYTES);

}  // namespace velto
