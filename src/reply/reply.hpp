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

class Reply {
public:
    // Every reply builder's value is a reply.
    Reply(Json value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    // `frame` holds the tool result with the body's stand-ins (node_reply.hpp).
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
