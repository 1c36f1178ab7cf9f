// One curl run: started with its configuration on standard input, its
// output read onto the body's tape as it arrives, and its status checked.

#include "node/curl_run.hpp"

#include "node/curl_output.hpp"
#include "node/in_flight_call.hpp"
#include "json/utf8.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

namespace velto {
namespace {

// A started curl: its pipe ends on our side, and the duty to reap it. Going
// out of scope early closes the pipes first, so curl cannot block on them.
class CurlChild {
public:
    CurlChild(ProcessId pid, Fd stdin_pipe, Fd stdout_pipe, InFlightCall& in_flight)
        : pid_(pid), stdin_(std::move(stdin_pipe)), stdout_(std::move(stdout_pipe)), in_flight_(in_flight) {}
    CurlChild(const CurlChild&) = delete;
    ~CurlChild() {
        close_pipes();
        if (pid_ > 0) wait();
    }

    Fd& stdin_pipe() { return stdin_; }
    Fd& stdout_pipe() { return stdout_; }
    void close_pipes() {
        stdin_.close();
        stdout_.close();
    }

    // For a curl that did not take its configuration: it must neither hold up
    // the call nor go on to make the request, and it leaves no zombie.
    void abandon() {
        close_pipes();
        in_flight_.hold().kill_curl(pid_);  // by its pid only while it is still our unreaped child
        wait();
    }

    // The wait status, or nothing when waiting failed or a cancellation has
    // reaped curl. Curl is left unreaped until it is forgotten, so that ending
    // on a signal or a cancellation can still kill it by its pid until then.
    std::optional<int> wait() {
        wait_until_ended(pid_);
        InFlightCall::Held held = in_flight_.hold();
        if (!held.forget_curl(pid_)) {
            pid_ = -1;
            return std::nullopt;
        }
        const std::optional<int> status = reap(std::exchange(pid_, -1));  // a zombie by now: at once
        return status;
    }

private:
    ProcessId pid_;
    Fd stdin_;
    Fd stdout_;
    InFlightCall& in_flight_;
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::optional<CurlChild> start_curl(const CurlCommand& command, InFlightCall& in_flight) {
    if (has_nul(command.program) || std::any_of(command.args.begin(), command.args.end(), has_nul)) return std::nullopt;
    std::optional<Pipe> in = make_pipe();
    std::optional<Pipe> out = make_pipe();
    if (!in || !out) return std::nullopt;
    enlarge_pipe(out->write_end.get());  // for bodies of megabytes

    InFlightCall::Held held = in_flight.hold();  // started and recorded in one step
    if (held.cancelled()) return std::nullopt;
    const std::optional<ProcessId> pid =
        spawn_child(command.program, command.args, in->read_end.get(), out->write_end.get());
    if (!pid) return std::nullopt;
    held.record_curl(*pid);
    return std::optional<CurlChild>(std::in_place, *pid, std::move(in->write_end), std::move(out->read_end),
                                    in_flight);
}

struct StatusLine {
    std::uint16_t status;
    std::size_t body_length;  // where the line feed before the status is
};

Result<StatusLine> split_curl_output(std::string_view output, bool valid_utf8) {
    if (!valid_utf8) return fail("the velto node returned non-UTF-8 data");
    const std::size_t lf = output.rfind('\n');
    if (lf == std::string::npos) return fail("curl returned no HTTP status");
    const std::optional<std::uint16_t> status = parse_http_status(output.substr(lf + 1));
    if (!status) return fail("curl returned an invalid HTTP status");
    return StatusLine{*status, lf};
}

}  // namespace

std::string curl_config_text(const NodeTarget& target) {
    if (!target.credentials) return {};
    return "user = \"" + target.credentials->user + ":" + target.credentials->token + "\"\n";
}

std::optional<std::uint16_t> parse_http_status(std::string_view text) {
    text = trim_white_space(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

Result<NodeResponse> parse_curl_output(std::string output) {
    const Result<StatusLine> line = split_curl_output(output, is_valid_utf8(output));
    if (!line) return fail(line.error().message);
    output.resize(line->body_length);
    return NodeResponse{line->status, NodeBody(std::move(output))};
}

namespace {

// curl's output read to its end, with the tape of the body read as it
// arrived; throws NodeAnswerTooLarge, or std::bad_alloc where it does not fit.
struct ReadOutput {
    CurlOutput output;
    std::optional<JsonTape> tape;
};

std::unique_ptr<ReadOutput> read_output(int fd) {
    const AnswerRoom room = answer_room();
    // The tape makes room for the most a read may take, a word a byte: in
    // small room, reads stay small enough for a sparse body to fit.
    const std::size_t most_read = room.tape.words_bytes / (2 * sizeof(std::uint64_t));
    auto read = std::make_unique<ReadOutput>(ReadOutput{CurlOutput(fd, room.output_bytes, most_read), std::nullopt});
    // The body is read onto its tape while curl is still fetching it.
    read->tape = JsonTape::read_first_value(read->output, room.tape);
    while (read->output.more()) {}
    return read;
}

}  // namespace

Result<NodeResponse> run_curl(const NodeTarget& target, CurlCommand command, InFlightCall& in_flight) {
    std::optional<CurlChild> child = start_curl(command, in_flight);
    if (!child) return fail("could not start curl");
    const std::string config = curl_config_text(target);
    if (!config.empty() && write_all(child->stdin_pipe().get(), config) != 0) {
        child->abandon();
        return fail("could not configure curl");
    }
    child->stdin_pipe().close();
    std::unique_ptr<ReadOutput> read;
    try {
        read = read_output(child->stdout_pipe().get());
    } catch (const NodeAnswerTooLarge&) {
        child->abandon();  // an endless answer would keep curl going
        return fail(std::string(NODE_ANSWER_TOO_LARGE));
    } catch (const std::bad_alloc&) {
        child->abandon();
        return fail(std::string(NODE_ANSWER_BEYOND_MEMORY));
    }
    child->stdout_pipe().close();
    const std::optional<int> status = child->wait();
    if (!status) return fail("could not wait for curl");
    if (!exited_cleanly(*status)) return fail(std::string(NODE_UNREACHABLE));
    CurlOutput& output = read->output;
    const Result<StatusLine> line = split_curl_output(output.arrived(), output.valid_utf8());
    if (!line) return fail(line.error().message);
    std::optional<JsonTape> tape = std::move(read->tape);
    if (tape) tape = std::move(*tape).of_whole(output.arrived().substr(0, line->body_length));
    return NodeResponse{line->status, NodeBody(std::move(output).take_room(), line->body_length, std::move(tape))};
}

}  // namespace velto
