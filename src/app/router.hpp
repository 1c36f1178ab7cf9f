#pragma once
// One message line in, its reply out: the envelope is checked and the
// request handed to the lifecycle or the tools by its method.

#include "app/cancellation.hpp"
#include "node/curl_run.hpp"
#include "reply/reply.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velto {

// The reply to one message line, or nothing for a notification. Every defect
// of the message becomes an error reply; running out of memory goes on as
// std::bad_alloc, with the reply then due, if any, in `if_beyond_memory`.
std::optional<Reply> handle_message(std::string_view line, const NodeAccess& node,
                                    ReplyIfBeyondMemory& if_beyond_memory);

// What the message loop learns of a line, read ahead, to act on a
// cancellation when it is read. Ids are compared in their wire form.

// Whether the line may be a cancellation, told from its text alone: false
// only for lines that cannot name the method, not even with escapes.
bool may_cancel(std::string_view line);

// What the line is, for the rules above: one look, without a tree.
LineLook look_at_line(std::string_view line);

// For a `notifications/cancelled` notification, the id its "requestId" names.
std::optional<std::string> cancelled_request_id(std::string_view line);

// For a valid request (not a notification), its id; only a tools/call stops
// when cancelled while it runs.
std::optional<RequestIdentity> request_identity(std::string_view line);

// Whether the line may be a tools/call, told from its text alone: false only
// for lines that cannot name the method, not even with escapes.
bool may_stop_when_cancelled(std::string_view line);

}  // namespace velto
