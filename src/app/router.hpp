#pragma once
// One message line in, its reply out: the envelope is checked and the
// request handed to the lifecycle or the tools by its method.

#include "node/curl_run.hpp"
#include "reply/reply.hpp"

#include <optional>
#include <string_view>

namespace velto {

// The reply to one message line, or nothing for a notification. Never fails:
// every defect of the message becomes an error reply.
std::optional<Reply> handle_message(std::string_view line, const NodeAccess& node);

}  // namespace velto
