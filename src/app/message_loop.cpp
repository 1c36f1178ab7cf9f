// The message loop: lines read from standard input, each handled on a thread
// of its own while the main thread watches for a termination signal, and the
// replies written to standard output in order.

#include "app/message_loop.hpp"

#include "app/line_reader.hpp"
#include "json/utf8.hpp"
#include "platform/handle.hpp"
#include "platform/loop_wait.hpp"
#include "platform/memory.hpp"
#include "platform/memory_budget.hpp"
#include "platform/thread.hpp"

#include <deque>
#include <exception>
#include <new>

namespace velto {
namespace {

constexpr std::string_view LINE_BEYOND_MEMORY = "a line does not fit in the memory velto-mcp may use";

// Best effort: a diagnostic that cannot be written has nowhere else to go.
void write_diagnostic(NativeHandle err, std::string_view text) {
    [[maybe_unused]] const int ignored = write_all(err, text);
}

// A line read ahead and not yet handled.
struct HeldLine {
    std::string text;
    std::optional<std::optional<RequestIdentity>> identity;  // learned when the line is first looked at

    // What holding it costs, so that a flood of empty lines is bounded too.
    std::size_t cost() const noexcept { return text.capacity() + sizeof(HeldLine); }
};

// The message being handled, as the main thread sees it.
struct RunningMessage {
    std::string_view line;
    std::optional<RequestIdentity> identity;
    bool cancelled = false;
};

// Standard input read ahead: the lines not yet handled, in order, then how
// input ends once that is known. Each line is looked at as it is read, so a
// cancellation acts at once; everything else waits for its turn.
class HeldInput {
public:
    enum class Ending { None, End, ReadError, InvalidUtf8, BeyondMemory };

    HeldInput(const CancelRules& rules, const MemoryShares& shares)
        : reader_(shares.line_bytes), rules_(rules), shares_(shares) {}

    const CancelRules& rules() const noexcept { return rules_; }
    // Whether a cancellation read beside this line could stop it.
    bool may_stop(std::string_view line) const {
        return !rules_.may_stop_when_cancelled || rules_.may_stop_when_cancelled(line);
    }
    Ending ending() const noexcept { return ending_; }
    OsError read_error() const noexcept { return read_error_; }

    // Whether reading goes on while a message is handled: where the next read
    // could take more than its share of memory it waits, and after the ending
    // nothing that follows could count.
    bool reads_beside() const noexcept {
        return ending_ == Ending::None && held_bytes_ + reader_.held_bytes_in_next_read() <= shares_.read_ahead;
    }

    // The running message's identity, looked at before it runs, while the
    // room its answer will take is still free; none where no cancellation
    // could stop it.
    std::optional<RequestIdentity> running_identity(const HeldLine& line) const {
        if (line.identity) return *line.identity;  // learned while it was held
        return rules_.look && may_stop(line.text) ? rules_.look(line.text).request : std::nullopt;
    }

    // Reads until a line or the ending is there to take; before then, the
    // error a reply's write would fail with once nobody reads the replies.
    std::optional<OsError> wait_for_next(LoopWait& wait) {
        while (lines_.empty() && ending_ == Ending::None) {
            const std::optional<Wake> wake =
                read_with([&wait](std::span<char> room) { return wait.next_input(room); }, true, nullptr);
            if (wake && wake->kind == Wake::Kind::ReaderGone) return wake->error;
        }
        return std::nullopt;
    }

    // The next line, or nothing at the ending.
    std::optional<HeldLine> take() {
        if (lines_.empty()) return std::nullopt;
        HeldLine line = std::move(lines_.front());
        lines_.pop_front();
        held_bytes_ -= line.cost();
        return line;
    }

    // One wait, given the room to read into when `reading`, and the lines
    // that what it read completes. The main thread's edge: a line that cannot
    // be held in the memory there is ends input there, and gives no wake.
    template <class Wait>
    std::optional<Wake> read_with(const Wait& wait, bool reading, RunningMessage* running) {
        try {
            const Wake wake = wait(reading ? reader_.room() : std::span<char>());
            take(wake, running);
            return wake;
        } catch (const std::bad_alloc&) {
            ending_ = Ending::BeyondMemory;
            return std::nullopt;
        }
    }

private:
    void take(const Wake& wake, RunningMessage* running) {
        reader_.took(wake.kind == Wake::Kind::Input ? wake.bytes : 0);
        if (wake.kind == Wake::Kind::InputFailed) {
            ending_ = Ending::ReadError;
            read_error_ = wake.error;
            return;
        }
        if (wake.kind == Wake::Kind::InputEnd) reader_.end();
        else if (wake.kind != Wake::Kind::Input) return;
        std::string line;
        while (ending_ == Ending::None && reader_.next_line(line)) {
            if (!is_valid_utf8(line)) ending_ = Ending::InvalidUtf8;  // nothing after it is read
            else hold(std::move(line), running);
        }
        reader_.compact();
        if (ending_ == Ending::None && reader_.too_long()) ending_ = Ending::BeyondMemory;
        if (wake.kind == Wake::Kind::InputEnd && ending_ == Ending::None) ending_ = Ending::End;
    }

    // Whether a line read ahead is small enough to be looked at within its
    // share; a larger one is no cancellation, and waits for its turn.
    bool may_look_at(std::string_view line) const noexcept {
        return line.size() <= shares_.look / LOOK_BYTES_PER_LINE_BYTE;
    }

    void hold(std::string line, RunningMessage* running) {
        std::optional<std::optional<RequestIdentity>> identity;
        if (rules_.may_cancel && rules_.look && may_look_at(line) && rules_.may_cancel(line)) {
            LineLook look = rules_.look(line);
            if (look.cancels) cancel(*look.cancels, running);
            identity = std::move(look.request);
        }
        lines_.push_back({std::move(line), std::move(identity)});
        held_bytes_ += lines_.back().cost();
    }

    // Stops the running call and drops the held requests that have this id.
    void cancel(const std::string& id, RunningMessage* running) {
        if (running != nullptr && !running->cancelled) {
            const std::optional<RequestIdentity>& identity = running->identity;
            if (identity && identity->stops_when_cancelled && identity->id == id) {
                running->cancelled = true;
                if (rules_.stop_running) rules_.stop_running();
            }
        }
        for (auto it = lines_.begin(); it != lines_.end();) {
            const std::optional<RequestIdentity>& identity = identity_of(it->identity, it->text);
            if (!identity || identity->id != id) {
                ++it;
                continue;
            }
            held_bytes_ -= it->cost();
            it = lines_.erase(it);
        }
    }

    const std::optional<RequestIdentity>& identity_of(std::optional<std::optional<RequestIdentity>>& known,
                                                      std::string_view line) const {
        static const std::optional<RequestIdentity> unknown;
        // Too large to look at here: its identity is learned in its turn, if at all.
        if (!known && (!rules_.look || !may_look_at(line))) return unknown;
        if (!known) known = rules_.look(line).request;
        return *known;
    }

    LineReader reader_;
    const CancelRules& rules_;
    std::deque<HeldLine> lines_;
    const MemoryShares& shares_;
    std::size_t held_bytes_ = 0;
    Ending ending_ = Ending::None;
    OsError read_error_ = OsError(0);
};

struct MessageJob {
    const MessageHandler* handle;
    std::string_view line;
    const LoopWait* wait;  // told by the thread when it is done
    std::optional<ReplyWriter> reply;
    ReplyIfBeyondMemory if_beyond_memory;
    std::string failure;  // set when the handling ended abnormally
    bool panicked = false;
    bool beyond_memory = false;  // the message needed more memory than there was
};

// Memory ran out while the message was handled, and what the handling held
// is given back by now: the reply it left for this, or the end of the session.
void answer_beyond_memory(MessageJob& job) noexcept {
    try {
        if (job.if_beyond_memory) {
            job.reply = job.if_beyond_memory();
            return;
        }
    } catch (...) {  // not even that reply fits
    }
    job.beyond_memory = true;
}

// The thread's edge, and the one place it catches: whatever escapes the
// handler is caught here, so a failed handling ends the loop in order instead
// of terminating the process.
void run_job(MessageJob* job) {
    try {
        job->reply = (*job->handle)(job->line, job->if_beyond_memory);
    } catch (const std::bad_alloc&) {
        answer_beyond_memory(*job);
    } catch (const std::exception& e) {
        job->panicked = true;
        job->failure = e.what();
    } catch (...) {
        job->panicked = true;
        job->failure = "unknown failure";
    }
    job->wait->message_done();
}

// Until the message thread is done, reading ahead meanwhile. A termination
// signal ends the program from here, as the main thread is the one place
// that may then act. Once nobody can read the reply, the message is stopped
// as a cancellation stops it; the write of its reply, or the wait for the
// next line, then ends the loop.
void wait_for_job(LoopWait& wait, HeldInput& input, RunningMessage& running) {
    // Reading beside a message is for cancelling it, so it is done only
    // beside one that a cancellation may stop, once it has run a millisecond:
    // most messages are done by then, and their successors are read in bulk
    // afterwards instead of line by line beside them as they arrive. Any
    // other message is waited for without a timer: on a virtual machine a
    // timer due that soon costs more than answering tools/list does.
    const bool may_read_beside = input.may_stop(running.line);
    LoopWait::Beside beside{.read_input = false, .watch_reader = may_read_beside, .timeout_ms = may_read_beside ? 1 : -1};
    // Only such a message may run for long; any other is soon over, and the
    // write of its reply, or the wait after it, finds a reader that is gone.
    for (;;) {
        beside.read_input = may_read_beside && beside.timeout_ms < 0 && input.reads_beside();
        const std::optional<Wake> wake = input.read_with(
            [&](std::span<char> room) { return wait.beside_message(beside, room); }, beside.read_input, &running);
        if (!wake) continue;
        if (wake->kind == Wake::Kind::MessageDone) return;  // what else there is waits for the next message
        if (wake->kind == Wake::Kind::TimedOut) beside.timeout_ms = -1;  // from now on, read ahead
        if (wake->kind == Wake::Kind::ReaderGone && input.rules().stop_running) input.rules().stop_running();
    }
}

// Returns false when no thread could be started. The termination signals
// stay blocked until the thread is gone, so none reaches it.
bool run_on_message_thread(MessageJob& job, const TerminationSignals& signals, LoopWait& wait, HeldInput& input,
                           RunningMessage& running) {
    const TerminationSignals::Blocked blocked = signals.block();
    if (input.rules().before_message) input.rules().before_message();
    return run_beside(MESSAGE_THREAD_STACK, [&job] { run_job(&job); },
                      [&] { wait_for_job(wait, input, running); });
}

int stdio_failed(NativeHandle err_fd, std::string_view description) {
    write_diagnostic(err_fd, "velto-mcp: stdio failed: " + std::string(description) + "\n");
    return 1;
}

}  // namespace

int run_message_loop(NativeHandle in_fd, NativeHandle out_fd, NativeHandle err_fd, const MessageHandler& handle,
                     const TerminationSignals& signals, const CancelRules& rules) {
    enlarge_pipe(out_fd);  // for replies of megabytes
    HeldInput input(rules, memory_shares());
    LoopWait wait(in_fd, out_fd, signals);
    const ReplySink stdout_sink = [out_fd](std::string_view piece) { return write_all(out_fd, piece); };
    for (;;) {
        // Nobody reads the replies any more: the loop ends as a failed write of one would.
        if (const std::optional<OsError> gone = input.wait_for_next(wait)) return stdio_failed(err_fd, gone->describe());
        const std::optional<HeldLine> line = input.take();
        if (!line) {
            switch (input.ending()) {
            case HeldInput::Ending::ReadError: return stdio_failed(err_fd, input.read_error().describe());
            case HeldInput::Ending::InvalidUtf8: return stdio_failed(err_fd, "stream did not contain valid UTF-8");
            case HeldInput::Ending::BeyondMemory: return stdio_failed(err_fd, LINE_BEYOND_MEMORY);
            default: return 0;
            }
        }

        hold_memory_reserve();
        RunningMessage running{line->text, input.running_identity(*line)};
        MessageJob job{&handle, line->text, &wait, std::nullopt, {}, {}, false, false};
        if (!wait.usable() || !run_on_message_thread(job, signals, wait, input, running)) {
            write_diagnostic(err_fd, "velto-mcp: could not start a message thread\n");
            return 101;
        }
        if (job.beyond_memory) return stdio_failed(err_fd, LINE_BEYOND_MEMORY);
        if (job.panicked) {
            write_diagnostic(err_fd, "velto-mcp: internal error: " + job.failure + "\n");
            return stdio_failed(err_fd, "MCP request thread panicked");
        }
        if (running.cancelled || !job.reply) continue;  // a cancelled request is not answered
        if (const int error = (*job.reply)(stdout_sink); error != 0)
            return stdio_failed(err_fd, OsError(error).describe());
    }
}

}  // namespace velto
