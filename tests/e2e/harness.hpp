#pragma once
// Runs the real velto-mcp binary the way an MCP client does: arguments,
// environment and a stdin transcript in; stdout, stderr and status out.

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// Environment variables to set (a value) or unset (nullopt) for a child.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// The test's own environment with `changes` applied, as "NAME=value" entries.
std::vector<std::string> environment_with(const EnvChanges& changes);

// argv/envp form of `strings`: pointers into them, then a null pointer.
std::vector<char*> c_strings(std::vector<std::string>& strings);

// The content of /proc/PID/NAME, or what could be read before the process went.
std::string proc_file(pid_t pid, const std::string& name);

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;     // exit status, or -1 when ended by a signal
    int signal = 0;      // the signal that ended it, if any
};

struct RunOptions {
    std::vector<std::string> args;
    std::string input;                                  // written to stdin, then closed
    EnvChanges env;
    bool close_stdout_early = false;                    // the client stops reading at once
    std::vector<std::string> launcher;                  // runs the binary, e.g. a shell that sets a limit
};

// The value of an environment variable the build sets for the tests; throws when unset.
std::string required_env(const char* name);

// The binary under test, from the VELTO_MCP environment variable.
std::string binary();

RunResult run(const RunOptions& options);

// The head of an argv that runs the program after it through /bin/sh with its
// address space limited to `kib` KiB, as `ulimit -v` sets it, and, when
// `stderr_path` is not empty, its standard error written to that file. The
// shell execs the program, which so keeps the shell's pid. Serves as a
// RunOptions launcher, or goes before the binary in a Process's argv.
std::vector<std::string> address_space_limited(std::size_t kib, const std::string& stderr_path = "");

// Whether this build, and so velto-mcp's, runs under AddressSanitizer (the
// sanitizer flags apply to every target). Its shadow memory takes terabytes of
// address space, so velto-mcp cannot start under a limit on it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool UNDER_ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool UNDER_ADDRESS_SANITIZER = true;
#else
inline constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif
#else
inline constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif

// Skips a test that starts velto-mcp under a limit on its address space.
#define SKIP_UNDER_ADDRESS_SANITIZER()                                                                        \
    if (e2e::UNDER_ADDRESS_SANITIZER)                                                                         \
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow memory, so velto-mcp cannot start under a " \
                    "limit on its address space"

// One request per line, each followed by "\n".
std::string lines(const std::vector<std::string>& messages);

// A file's whole text; empty where there is none.
std::string file_text(const std::string& path);

// How a wait status says a process ended, for a failure's message.
std::string describe_wait_status(int wait_status);

// A fresh private directory under the system temporary directory, removed
// with its contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& content, unsigned mode = 0600) const;

private:
    std::string path_;
};

}  // namespace e2e
