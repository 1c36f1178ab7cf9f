#pragma once
// The reply to one request as the protocol layer gives it: a JSON value, or,
// for a tool call that the node answered, the frame of that reply together
// with the answer, whose body is written into the frame in pieces.

#include "json/json.hpp"
#include "node/node_response.hpp"
#include "reply/reply_sink.hpp"

#include <optional>
#include <string>

namespace velto {

// Where the body's text and its value go in a reply's frame: each a string of
// one byte that the wire form of a tree never holds.
inline constexpr char BODY_TEXT_STAND_IN = '\x01';
inline constexpr char BODY_VALUE_STAND_IN = '\x02';

class Reply {
public:
    // Every reply builder's value is a reply.
    Reply(Json value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    // `frame` holds the tool result with the body's stand-ins.
    Reply(Json frame, NodeResponse answer) : value_(std::move(frame)), answer_(std::move(answer)) {}

    // Makes the writer of the reply line. Everything that can fail (reading
    // the body, every allocation) happens here, on the message's thread; it
    // throws std::bad_alloc when the reply does not fit.
    ReplyWriter writer() &&;

private:
    Json value_;
    std::optional<NodeResponse> answer_;
};

// The whole reply line, its line feed included, for tests and checks.
std::string reply_line(Reply reply);

}  // namespace velto
