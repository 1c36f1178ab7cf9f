// velto-mcp: an MCP server on stdin and stdout that turns tool calls into
// requests to a velto node.

#include "mcp/message_loop.hpp"
#include "mcp/protocol.hpp"
#include "mcp/startup.hpp"
#include "mcp/termination.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A closed standard stream would hand its number to the next file we open.
void open_missing_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
}

void write_text(int fd, const std::string& text) {
    if (!text.empty()) [[maybe_unused]] auto ignored = ::write(fd, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
    open_missing_standard_streams();
    ::signal(SIGPIPE, SIG_IGN);  // a write to a closed pipe then fails with EPIPE instead
    const velto::TerminationSignals signals = velto::TerminationSignals::watch();

    const std::vector<std::string> args(argv + 1, argv + argc);
    auto target = velto::start_up(args);
    if (!target) {
        write_text(STDOUT_FILENO, target.error().out);
        write_text(STDERR_FILENO, target.error().err);
        return target.error().status;
    }
    const velto::NodeTarget& node = *target;
    return velto::run_message_loop(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO,
                                   [&node](std::string_view line) -> std::optional<velto::ReplyWriter> {
                                       std::optional<velto::Reply> reply = velto::handle_message(line, node);
                                       if (!reply) return std::nullopt;
                                       return std::move(*reply).writer();
                                   },
                                   signals, {velto::cancelled_request_id, velto::request_identity});
}
