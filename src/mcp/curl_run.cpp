#include "mcp/curl_run.hpp"

#include "mcp/termination.hpp"
#include "mcp/utf8.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace velto {
namespace {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() { close(); }
    int get() const noexcept { return fd_; }
    void close() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read_end;
    Fd write_end;
};

std::optional<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;  // the child only gets the ends it dup2s
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// A started curl: its pipe ends on our side, and the duty to reap it. Going
// out of scope early closes the pipes first, so curl cannot block on them.
class CurlChild {
public:
    CurlChild(pid_t pid, Fd stdin_pipe, Fd stdout_pipe)
        : pid_(pid), stdin_(std::move(stdin_pipe)), stdout_(std::move(stdout_pipe)) {}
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
        in_flight_call().hold().kill_curl(pid_);  // by its pid only while it is still our unreaped child
        wait();
    }

    // The wait status, or nothing when waiting failed or a cancellation has
    // reaped curl. Curl is left unreaped until it is forgotten, so that ending
    // on a signal or a cancellation can still kill it by its pid until then.
    std::optional<int> wait() {
        siginfo_t ended{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
        InFlightCall::Held held = in_flight_call().hold();
        if (!held.forget_curl(pid_)) {
            pid_ = -1;
            return std::nullopt;
        }
        int status = 0;
        pid_t got;
        do got = ::waitpid(pid_, &status, 0);  // a zombie by now: at once
        while (got < 0 && errno == EINTR);
        pid_ = -1;
        if (got <= 0) return std::nullopt;
        return status;
    }

private:
    pid_t pid_;
    Fd stdin_;
    Fd stdout_;
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::optional<CurlChild> start_curl(const CurlCommand& command) {
    if (has_nul(command.program) || std::any_of(command.args.begin(), command.args.end(), has_nul)) return std::nullopt;
    std::optional<Pipe> in = make_pipe();
    std::optional<Pipe> out = make_pipe();
    if (!in || !out) return std::nullopt;
    // Large bodies cross in fewer wake-ups through a bigger pipe; a refusal costs nothing.
    ::fcntl(out->write_end.get(), F_SETPIPE_SZ, 1 << 20);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, in->read_end.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out->write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Nothing else crosses into curl, not even descriptors our own parent left open.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    sigset_t default_signals;
    sigset_t no_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);  // we ignore it; curl must not
    sigemptyset(&no_signals);
    posix_spawnattr_setsigdefault(&attr, &default_signals);
    posix_spawnattr_setsigmask(&attr, &no_signals);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    InFlightCall::Held held = in_flight_call().hold();  // started and recorded in one step
    const int rc = held.cancelled() ? ECANCELED
                                    : ::posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::nullopt;
    held.record_curl(pid);
    return std::optional<CurlChild>(std::in_place, pid, std::move(in->write_end), std::move(out->read_end));
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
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

Result<NodeResponse> run_curl(const NodeTarget& target, CurlCommand command) {
    std::optional<CurlChild> child = start_curl(command);
    if (!child) return fail("could not start curl");
    const std::string config = curl_config_text(target);
    if (!config.empty() && !write_all(child->stdin_pipe().get(), config)) {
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
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return fail(std::string(NODE_UNREACHABLE));
    CurlOutput& output = read->output;
    const Result<StatusLine> line = split_curl_output(output.arrived(), output.valid_utf8());
    if (!line) return fail(line.error().message);
    std::optional<JsonTape> tape = std::move(read->tape);
    if (tape) tape = std::move(*tape).of_whole(output.arrived().substr(0, line->body_length));
    return NodeResponse{line->status, NodeBody(std::move(output).take_room(), line->body_length, std::move(tape))};
}

}  // namespace velto
