#pragma once
// How the binary under test is started: directly, or, for the Windows build,
// under wine (VELTO_MCP_WINE names wine's loader). What differs under wine
// is here, and only here: the argv, the environment velto-mcp is given, the
// separator in the names it makes, and how its curl processes are found.

#include "harness.hpp"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace e2e {

// Whether velto-mcp is the Windows build, run under wine.
bool under_wine();

// `argv` as it is started: when its program is velto-mcp under wine, wine's
// loader goes first (and the process is still velto-mcp's: wine's loader
// keeps its pid). Any other argv is left as it is.
std::vector<std::string> launched(std::vector<std::string> argv);

// The environment changes that give velto-mcp what `env` gives the Linux
// build. Under wine, PATH's directories become WINEPATH's Windows paths
// (Z: is the Linux root), which wine puts on the Windows PATH, and wine's
// own PATH stays the test's. TMPDIR and FAKE_CURL_DIR stay Linux paths:
// wine takes "/x/y" as a path on the current drive, which is Z:, and keeps
// its server's socket in TMPDIR, which a Windows path would break.
EnvChanges for_velto_mcp(EnvChanges env);

// The path velto-mcp makes for `name` in the directory `dir` it was given:
// Windows joins them with a backslash.
std::string joined_by_velto_mcp(const std::string& dir, const std::string& name);

// Whether a NUL-separated command line is curl's: argv[0] "curl", or under
// wine the Windows path of a "curl.exe".
bool is_curl_command_line(const std::string& cmdline);

// The curl processes velto-mcp `velto` runs now, zombies included: its
// children. Under wine, whose processes have init for their parent, the
// curl.exe processes with velto-mcp's FAKE_CURL_DIR in their environment.
std::vector<pid_t> curls_started_by(pid_t velto);

// Whether `name`, in a TMPDIR that velto-mcp was given, is the runtime's own:
// under wine, the directory of wine's server ("wine-XXXXXX"), which wine
// makes in TMPDIR. Never natively.
bool made_by_wine(const std::string& name);

// What velto-mcp says on standard error when the reader of its replies is
// gone from a pipe that the test made: EPIPE natively; under wine, whose
// pipe is Linux's, ERROR_PIPE_NOT_CONNECTED.
std::string reader_gone_message();

// Whether curl ends when velto-mcp is killed by SIGKILL: on Windows curl runs
// in a job that ends it with velto-mcp; on POSIX nothing ends it.
bool curl_ends_with_a_killed_velto_mcp();

// The permission bits the fake curl records for a file that only the user
// may read and write: "600"; under wine, none, as a DACL has no mode bits.
std::optional<std::string> private_body_mode();

}  // namespace e2e
