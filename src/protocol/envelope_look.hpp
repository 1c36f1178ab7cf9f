#pragma once
// A look at a message line's envelope without building its tree: what the
// message loop needs to know of a line while a call runs (is it a
// cancellation, and of what; which request is it), at a cost that grows
// with the line's length and not with its shape.

#include <optional>
#include <string>
#include <string_view>

namespace velto {

struct EnvelopeLook {
    bool valid = false;       // an object with "jsonrpc": "2.0", a string method and an id that is a number, a string or absent
    bool has_id = false;
    std::string id;           // its wire form, when it has one
    bool is_call = false;     // the method is "tools/call"
    bool is_cancellation = false;  // the method is "notifications/cancelled"
    std::optional<std::string> request_id;  // the wire form of params.requestId, when that is a number, string, boolean or null
};

// Nothing when `line` is not one JSON value, as the router reads it.
std::optional<EnvelopeLook> look_at_envelope(std::string_view line);

}  // namespace velto
