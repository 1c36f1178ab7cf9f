#pragma once
// What the message loop learns of a line it has read ahead, so that a
// cancellation acts as soon as it is read. Ids are in their wire form, so
// the number 5 and the string "5" differ.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

struct RequestIdentity {
    std::string id;
    bool stops_when_cancelled;  // its handling can be stopped while it runs
};

// What one look at a line finds.
struct LineLook {
    std::optional<std::string> cancels;      // for a cancellation, the id it names
    std::optional<RequestIdentity> request;  // for a request, its identity
};

struct CancelRules {
    // Whether the line may be a cancellation, told from its text alone: the
    // lines that cannot be are looked at only when their identity is asked for.
    std::function<bool(std::string_view line)> may_cancel;
    // What the line is, read without a tree; each line is looked at once.
    std::function<LineLook(std::string_view line)> look;
    // Stops the running call: what it started is gone when this returns, and
    // it can start nothing more.
    std::function<void()> stop_running;
    // Before each message is handled: its call may start what it needs.
    std::function<void()> before_message;
    // Whether a line may be a request that stops when cancelled; input is
    // read beside the running message only then. None: any line may.
    std::function<bool(std::string_view line)> may_stop_when_cancelled;
};

}  // namespace velto
