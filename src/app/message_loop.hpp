#pragma once
// Reads one message per line, has each handled on a thread of its own, and
// writes the replies. Knows nothing of what a message means, but for what
// the cancellation rules tell it.

#include "app/cancellation.hpp"
#include "platform/native_handle.hpp"
#include "platform/signals.hpp"
#include "reply/reply_sink.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

// Given one message line, returns the writer of its reply line, or nothing.
// May throw: an exception is a failed handling, and ends the loop, but for
// std::bad_alloc once the handler has set `if_beyond_memory`: that reply is
// then made and written. The loop runs the writer on the main thread once the
// handling is over.
using MessageHandler =
    std::function<std::optional<ReplyWriter>(std::string_view line, ReplyIfBeyondMemory& if_beyond_memory)>;

inline constexpr std::size_t MESSAGE_THREAD_STACK = 2 * 1024 * 1024;

// Runs until input ends (0), or a stream or a handling fails, or a line does
// not fit in memory (1). A message
// thread that cannot be started is 101. A termination signal in `signals`
// ends the program while a message is handled; at other times its default
// action does. Lines read ahead, beside a message that `rules` say a
// cancellation may stop, are handled as if read after the reply
// before them, up to their share of memory (memory_budget.hpp), except
// that a cancellation (by `rules`) acts when it is read:
// it stops the running call, which is then not answered, and drops the
// held requests it names.
int run_message_loop(NativeHandle in_fd, NativeHandle out_fd, NativeHandle err_fd, const MessageHandler& handle,
                     const TerminationSignals& signals = TerminationSignals::none(),
                     const CancelRules& rules = {});

}  // namespace velto
