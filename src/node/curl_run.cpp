// One curl run: started with its configuration on standard input, its
// output read onto the body's tape as it arrives, and its status checked.

#include "node/curl_run.hpp"

#include "node/curl_output.hpp"
#include "node/in_flight_call.hpp"
#include "json/utf8.hpp"
#include "platform/handle.hpp"
#include "platform/process.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace velto {
namespace {

// A started curl, recorded in the in-flight record: our ends of its pipes,
// and the duty to have it reaped. Abandoning it closes the pipes first, so
// curl cannot block on them.
class CurlChild {
public:
    CurlChild(Handle stdin_pipe, Handle stdout_pipe, InFlightCall& in_flight)
        : stdin_(std::move(stdin_pipe)), stdout_(std::move(stdout_pipe)), in_flight_(&in_flight) {}
    CurlChild(CurlChild&& other) noexcept
        : stdin_(std::move(other.stdin_)), stdout_(std::move(other.stdout_)),
          in_flight_(std::exchange(other.in_flight_, nullptr)) {}
    CurlChild(const CurlChild&) = delete;
    // Left early (an exception on the way): curl is not to go on.
    ~CurlChild() {
        if (in_flight_ != nullptr) abandon();
    }

    Handle& stdin_pipe() { return stdin_; }
    Handle& stdout_pipe() { return stdout_; }
    void close_pipes() {
        stdin_.close();
        stdout_.close();
    }

    // For a curl that did not take its configuration, or whose answer is not
    // read to its end: it must neither hold up the call nor go on to make the
    // request, and it leaves no zombie.
    void abandon() {
        close_pipes();
        in_flight_->kill_curl();
        wait();
    }

    // How curl ended, or nothing when waiting failed.
    std::optional<ChildExit> wait() { return std::exchange(in_flight_, nullptr)->wait_for_curl(); }

private:
    Handle stdin_;
    Handle stdout_;
    InFlightCall* in_flight_;
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::optional<CurlChild> start_curl(const CurlCommand& command, InFlightCall& in_flight) {
    if (has_nul(command.program) || std::any_of(command.args.begin(), command.args.end(), has_nul)) return std::nullopt;
    std::optional<Pipe> in = make_pipe();
    std::optional<Pipe> out = make_pipe();
    if (!in || !out) return std::nullopt;
    enlarge_pipe(out->write_end.get());  // for bodies of megabytes
    if (!in_flight.start_curl(command.program, command.args, in->read_end.get(), out->write_end.get()))
        return std::nullopt;
    return CurlChild(std::move(in->write_end), std::move(out->read_end), in_flight);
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

// curl's output read to its end, with the tape of the body read as it arrived.
struct ReadOutput {
    CurlOutput output;
    std::optional<JsonTape> tape;
};

// The answer read within its shares of memory, or the message of what
// stopped it: past the bound, a failed read. Throws std::bad_alloc when the
// answer, its tape or their room does not fit.
Result<std::unique_ptr<ReadOutput>> read_output(NativeHandle fd) {
    const MemoryShares shares = memory_shares();
    // The tape makes room for the most a read may take, a word a byte: in
    // small room, reads stay small enough for a sparse body to fit.
    const std::size_t most_read = shares.tape_words / (2 * sizeof(std::uint64_t));
    auto read = std::make_unique<ReadOutput>(ReadOutput{CurlOutput(fd, shares.answer_bytes, most_read), std::nullopt});
    // The body is read onto its tape while curl is still fetching it.
    read->tape = JsonTape::read_first_value(read->output, TapeRoom{shares.tape_words, shares.tape_order});
    if (Result<std::string_view> all = read->output.read_to_end(); !all) return fail(std::move(all).error().message);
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
    Result<std::unique_ptr<ReadOutput>> read = read_output(child->stdout_pipe().get());
    if (!read) {
        child->abandon();  // an endless answer would keep curl going
        return fail(std::move(read).error().message);
    }
    child->stdout_pipe().close();
    const std::optional<ChildExit> exit = child->wait();
    if (!exit) return fail("could not wait for curl");
    if (!exit->exited_cleanly()) return fail(std::string(NODE_UNREACHABLE));
    CurlOutput& output = (*read)->output;
    const Result<StatusLine> line = split_curl_output(output.arrived(), output.valid_utf8());
    if (!line) return fail(line.error().message);
    std::optional<JsonTape> tape = std::move((*read)->tape);
    if (tape) tape = std::move(*tape).of_whole(output.arrived().substr(0, line->body_length));
    return NodeResponse{line->status, NodeBody(std::move(output).take_room(), line->body_length, std::move(tape))};
}

}  // namespace velto
