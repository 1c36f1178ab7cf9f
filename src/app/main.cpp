// velto-mcp: an MCP server on stdin and stdout that turns tool calls into
// requests to a velto node.

#include "app/message_loop.hpp"
#include "app/router.hpp"
#include "app/startup.hpp"
#include "node/in_flight_call.hpp"
#include "platform/handle.hpp"
#include "platform/memory.hpp"
#include "platform/memory_budget.hpp"
#include "platform/parent_watch.hpp"
#include "platform/program.hpp"
#include "platform/signals.hpp"

#include <string>
#include <vector>

namespace {

// The result is dropped because main calls this just before it returns: a text that cannot be
// written leaves the exit status as start_up set it.
void write_text(velto::NativeHandle to, const std::string& text) {
    [[maybe_unused]] const int ignored = velto::write_all(to, text);
}

}  // namespace

int main(int argc, char** argv) {
    const velto::ProcessId parent = velto::parent_process();  // before anything that may take time
    const velto::StandardStreams streams = velto::prepare_standard_streams();
    velto::ignore_broken_pipes();
    velto::share_one_heap_under_a_limit();
    velto::fix_memory_shares();
    // Declared ahead of the signal watch and the loop's rules, whose lambdas hold it by reference,
    // so it must outlive both.
    velto::InFlightCall in_flight;  // what a termination signal or a cancellation must clean up
    const velto::TerminationSignals signals = velto::TerminationSignals::watch([&in_flight] { in_flight.end(); });

    const std::vector<std::string> args = velto::program_arguments(argc, argv);
    auto target = velto::start_up(args);
    // Without a target the loop never runs: start_up's error supplies the text for each stream and
    // the exit status.
    if (!target) {
        write_text(streams.output, target.error().out);
        write_text(streams.error, target.error().err);
        return target.error().status;
    }
    velto::end_with_parent(parent);  // without a watch, the program still runs as before
    const velto::NodeAccess node{*target, in_flight};
    // The loop's result is the exit status: 0 once input ends, 1 when a stream or a handling
    // fails, 101 when no message thread starts. The handler runs on the message thread, the writer
    // it returns on the main thread afterwards.
    return velto::run_message_loop(streams.input, streams.output, streams.error,
                                   [&node](std::string_view line, velto::ReplyIfBeyondMemory& if_beyond_memory)
                                       -> std::optional<velto::ReplyWriter> {
                                       std::optional<velto::Reply> reply =
                                           velto::handle_message(line, node, if_beyond_memory);
                                       // A notification has no reply; the empty result makes the
                                       // loop go on to the next line without writing.
                                       if (!reply) return std::nullopt;
                                       return std::move(*reply).writer();
                                   },
                                   signals,
                                   {velto::may_cancel, velto::look_at_line,
                                    [&in_flight] { in_flight.cancel(); }, [&in_flight] { in_flight.begin(); },
                                    velto::may_stop_when_cancelled});
}
