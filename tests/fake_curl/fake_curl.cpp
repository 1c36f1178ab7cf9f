// A stand-in for the `curl` program: it records how it was run and plays a
// scripted answer, so tests can see exactly what velto-mcp hands to curl.
//
// Interface (shared by several test suites; keep it stable):
//
//   FAKE_CURL_DIR  names a directory (required; exit status 99 without it).
//
//   Each run creates $FAKE_CURL_DIR/run-N, N = 0, 1, 2, ... taken atomically
//   with mkdir, and records there, in this order:
//     body, body_mode  only when an argument after "--data-binary" starts with
//                      "@": a copy of the file it names and that file's
//                      permission bits in octal (e.g. "600"); read before
//                      anything else, while the file surely still exists.
//     argv             the arguments after argv[0], each followed by a NUL byte.
//     env              the environment entries, each followed by a NUL byte.
//     fds              one line "N -> target" for each open descriptor other
//                      than 0, 1, 2 and the one used to list /proc/self/fd.
//     signals          the "SigIgn:" and "SigBlk:" lines of /proc/self/status:
//                      the ignored and blocked signals it was started with.
//     stdin            everything on stdin up to end of file. When the file
//                      $FAKE_CURL_DIR/skip_stdin exists, stdin is not read and
//                      the run ends at once with status 0 (so the writer's
//                      config write fails), and no script is played.
//
//   Then it plays the script, all files optional in $FAKE_CURL_DIR:
//     hold_stdout_ms  first starts a child that keeps stdout open until this
//               many milliseconds after the fake itself has ended (exited
//               or been killed), as a helper curl started might, so that
//               whoever reads the output sees its end only then; the child's
//               pid is recorded in run-N/holder once it is started
//     stderr    bytes written to stderr first, as curl -sS writes its errors
//     output    bytes written to stdout (default: "{}" "\n" "200")
//     sleep_ms  milliseconds to sleep after writing
//     signal    a signal number to die by
//     exit      the exit status (default 0), used when no signal is given

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "fake curl: %s\n", why.c_str());
    std::_Exit(99);
}

std::optional<std::string> read_fd(int fd) {
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) content.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0) return content;
        else if (errno != EINTR) return std::nullopt;
    }
}

std::optional<std::string> read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> content = read_fd(fd);
    ::close(fd);
    return content;
}

void write_fd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a reader that went away is not the fake's business
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void write_file(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) die("cannot write " + path);
    write_fd(fd, bytes);
    ::close(fd);
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string make_run_dir(const std::string& base) {
    for (int n = 0;; ++n) {
        const std::string dir = base + "/run-" + std::to_string(n);
        if (::mkdir(dir.c_str(), 0700) == 0) return dir;
        if (errno != EEXIST) die("cannot create " + dir);
    }
}

std::string nul_joined(char* const* items) {
    std::string joined;
    for (; *items != nullptr; ++items) joined.append(*items).push_back('\0');
    return joined;
}

// The file named by "@path" after "--data-binary", if any.
std::optional<std::string> body_reference(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string_view next = argv[i + 1];
        if (std::string_view(argv[i]) == "--data-binary" && next.starts_with('@')) return std::string(next.substr(1));
    }
    return std::nullopt;
}

void record_body(const std::string& run_dir, const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;  // a missing body shows up as no `body` file
    struct stat info {};
    ::fstat(fd, &info);
    const std::optional<std::string> content = read_fd(fd);
    ::close(fd);
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(info.st_mode & 07777));
    write_file(run_dir + "/body", content.value_or(""));
    write_file(run_dir + "/body_mode", mode);
}

std::string open_descriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) die("cannot list /proc/self/fd");
    const int own = ::dirfd(dir);
    std::string lines;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const int fd = std::atoi(name.c_str());
        if (fd <= 2 || fd == own) continue;
        char target[4096];
        const ssize_t n = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target);
        lines += name + " -> " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0) + "\n";
    }
    ::closedir(dir);
    return lines;
}

// Dispositions and the mask survive exec, so these are what the starter left us.
std::string signal_state() {
    const std::optional<std::string> status = read_file("/proc/self/status");
    if (!status) die("cannot read /proc/self/status");
    std::string lines;
    for (std::size_t start = 0, end; (end = status->find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string_view line = std::string_view(*status).substr(start, end - start + 1);
        if (line.starts_with("SigIgn:") || line.starts_with("SigBlk:")) lines += line;
    }
    return lines;
}

int number_in(const std::string& path, int fallback) {
    const std::optional<std::string> text = read_file(path);
    return text ? std::atoi(text->c_str()) : fallback;
}

// A child that keeps stdout open until `ms` after its parent, the fake, has
// ended; recorded in the run directory once it is started.
void start_stdout_holder(const std::string& run_dir, int ms) {
    const pid_t fake = ::getpid();
    const pid_t holder = ::fork();
    if (holder < 0) die("cannot fork");
    if (holder > 0) {
        write_file(run_dir + "/holder", std::to_string(holder));
        return;
    }
    ::close(STDIN_FILENO);
    while (::getppid() == fake) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::_Exit(0);
}

[[noreturn]] void play_script(const std::string& base, const std::string& run_dir) {
    if (const int ms = number_in(base + "/hold_stdout_ms", 0); ms > 0) start_stdout_holder(run_dir, ms);
    if (const std::optional<std::string> errors = read_file(base + "/stderr")) write_fd(STDERR_FILENO, *errors);
    write_fd(STDOUT_FILENO, read_file(base + "/output").value_or("{}\n200"));
    if (const int ms = number_in(base + "/sleep_ms", 0); ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (const int sig = number_in(base + "/signal", 0); sig > 0) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    }
    std::_Exit(number_in(base + "/exit", 0));
}

}  // namespace

int main(int argc, char** argv) {
    const char* base_env = std::getenv("FAKE_CURL_DIR");
    if (base_env == nullptr) die("FAKE_CURL_DIR is not set");
    const std::string base = base_env;
    const std::string run_dir = make_run_dir(base);

    if (const std::optional<std::string> body = body_reference(argc, argv)) record_body(run_dir, *body);
    write_file(run_dir + "/argv", nul_joined(argv + 1));
    write_file(run_dir + "/env", nul_joined(environ));
    write_file(run_dir + "/fds", open_descriptors());
    write_file(run_dir + "/signals", signal_state());
    if (exists(base + "/skip_stdin")) std::_Exit(0);
    write_file(run_dir + "/stdin", read_fd(STDIN_FILENO).value_or(""));
    play_script(base, run_dir);
}
