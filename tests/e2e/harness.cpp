/*
 * Starts a program with a chosen environment, waits for it and collects what it wrote, using files
 * in a private temporary directory instead of live pipes. run() ties the pieces together: TempDir
 * holds the stdin text and the captured output, environment_with and c_strings prepare the spawn
 * arguments, and the wait status is split into exit status or signal. The other functions are
 * small helpers for reading files, quoting for the shell and describing results.
 */
#include "harness.hpp"

#include "launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace e2e {

// Goes through a map, so each name appears once in the result, sorted, and a change replaces the
// inherited value instead of adding a second entry.
std::vector<std::string> environment_with(const EnvChanges& changes) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        // Splits at the first '=', so "A=b=c" gives the name "A" and the value "b=c". Entries
        // without '=' are left out.
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value) env[name] = *value;
        else env.erase(name);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
}

// The pointers refer to the strings' own buffers, so `strings` must outlive the result and must
// not be changed or resized while it is in use.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Reads in chunks until read() returns 0 or fails, since /proc files generally report a size of 0.
// A process that is already gone gives an empty string.
std::string proc_file(pid_t pid, const std::string& name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string content;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) content.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return content;
}

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace

std::string required_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

std::string binary() { return required_env("VELTO_MCP"); }

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string describe_wait_status(int wait_status) {
    if (WIFSIGNALED(wait_status)) return std::string("ended by signal ") + strsignal(WTERMSIG(wait_status));
    if (WIFEXITED(wait_status)) return "exit status " + std::to_string(WEXITSTATUS(wait_status));
    return "wait status " + std::to_string(wait_status);
}

std::string lines(const std::vector<std::string>& messages) {
    std::string text;
    for (const std::string& message : messages) text += message + "\n";
    return text;
}

// Blocks until the child ends. Both output files are read only after that, and before `dir` goes
// out of scope and deletes them.
RunResult run(const RunOptions& options) {
    TempDir dir;
    // Feeding stdin from a file gives the child end-of-file after the input, and a large input
    // cannot block the test as a full pipe would.
    dir.write("stdin", options.input);
    const std::string out_path = dir.file("stdout");
    const std::string err_path = dir.file("stderr");

    // -1 marks the pipe as unused, which the close after the spawn checks.
    int out_pipe[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, dir.file("stdin").c_str(), O_RDONLY, 0);
    if (options.close_stdout_early) {
        if (::pipe(out_pipe) != 0) throw std::runtime_error("pipe");
        ::close(out_pipe[0]);  // nobody will ever read the replies
        // The actions run in the child in the order added: the write end becomes descriptor 1
        // first, then the spare copy is closed.
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        posix_spawn_file_actions_addclose(&actions, out_pipe[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    // The order is launcher, program, then arguments, so a launcher such as the one from
    // address_space_limited receives the program as its "$0".
    std::vector<std::string> argv_strings = options.launcher;
    const std::vector<std::string> velto_mcp = launched({binary()});
    argv_strings.insert(argv_strings.end(), velto_mcp.begin(), velto_mcp.end());
    argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
    std::vector<std::string> env_strings = environment_with(for_velto_mcp(options.env));
    // Taken only once both string vectors are complete, as a later insert could move the strings
    // and leave these pointers dangling.
    std::vector<char*> argv = c_strings(argv_strings);
    std::vector<char*> envp = c_strings(env_strings);

    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] has to be a usable path. It returns the error
    // number instead of setting errno.
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (out_pipe[1] >= 0) ::close(out_pipe[1]);
    if (rc != 0) throw std::runtime_error("could not start " + argv_strings[0]);
    int status = 0;
    // A signal handled by the test process can interrupt the wait, so EINTR means try again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}

    RunResult result;
    if (!options.close_stdout_early) result.out = slurp(out_path);
    result.err = slurp(err_path);
    // Only one of these two applies; the other field keeps its default, so a killed child has
    // status -1.
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

namespace {

// `text` as one word of a shell script, in single quotes.
std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped
        // quote added and the word reopened: it's becomes 'it'\''s'.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

}  // namespace

std::vector<std::string> address_space_limited(std::size_t kib, const std::string& stderr_path) {
    // With sh -c, the first word after the script is "$0" and the rest are "$@", so the program's
    // arguments pass through unsplit. The && keeps the program from starting if the limit cannot
    // be set.
    std::string script = "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\"";
    if (!stderr_path.empty()) script += " 2>" + shell_quoted(stderr_path);
    return {"/bin/sh", "-c", script};
}

TempDir::TempDir() {
    // mkdtemp overwrites the X's in place, so the pattern must be a modifiable string; afterwards
    // it holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "velto-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload reports failures without throwing a filesystem error out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& content, unsigned mode) const {
    const std::string path = file(name);
    {
        // The inner scope flushes and closes the stream before the mode is changed. An existing
        // file of that name is replaced.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

}  // namespace e2e
