#pragma once
// The command line and the credentials file, turned into the one read-only
// record the rest of the program works from.

#include "node/node_target.hpp"
#include "platform/result.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velto {

// How start-up ends when it does not yield a NodeTarget.
struct StartupExit {
    int status;
    std::string out;  // for standard output (only the help text)
    std::string err;  // for standard error
};

inline constexpr std::string_view USAGE =
    "usage: velto-mcp <api> [--auth-file <path>] [--auth-user <name>]\n"
    "\n"
    "  Speaks MCP over stdin and stdout. Point an agent's MCP configuration at\n"
    "  it; it is not meant to be run at a prompt.\n";

// `args` excludes the program name. "-h", "--help" and "--version" end
// start-up with what they print.
Expected<NodeTarget, StartupExit> start_up(std::span<const std::string> args);

// Validates a whole credentials file and selects one entry from it.
Result<Credentials> select_credentials(std::string_view file_text,
                                       const std::optional<std::string>& wanted_user);

}  // namespace velto
