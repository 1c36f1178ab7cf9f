/*
 * Observes a velto-mcp process from outside, through directory listings and /proc. Each result is
 * a snapshot: processes may start or end while it is taken. Only the search for a curl child
 * waits, by polling; the others look once. Curl is recognised by its command line.
 */
#include "leaks.hpp"

#include "launch.hpp"
#include "session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace e2e {
namespace {

// The condition is tested before the deadline, so it runs at least once even with a zero limit,
// and once more after the last sleep. The limit does not interrupt a slow `found`.
template <class Found>
bool poll_until(std::chrono::milliseconds limit, Found found) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (found()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::vector<pid_t> all_processes() {
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") == std::string::npos) pids.push_back(std::stoi(name));
    }
    return pids;
}

// Items are compared whole, so "D=/tmp/a" does not match "D=/tmp/ab".
bool holds_item(const std::string& nul_separated, const std::string& item) {
    std::istringstream items(nul_separated);
    for (std::string each; std::getline(items, each, '\0');)
        if (each == item) return true;
    return false;
}

// Until exec a spawned child still shows velto-mcp's command line.
bool is_curl(pid_t pid) { return is_curl_command_line(proc_file(pid, "cmdline")); }

}  // namespace

std::vector<std::string> body_files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename();
        if (name.starts_with("velto-mcp-body-")) names.push_back(name);
    }
    return names;
}

std::optional<pid_t> wait_for_curl_child(pid_t parent) {
    std::optional<pid_t> curl;
    poll_until(std::chrono::seconds(10), [&] {
        // The native list holds children of any program, hence the is_curl check. If several
        // match, the last one listed is returned.
        for (pid_t child : under_wine() ? curls_started_by(parent) : children_of(parent))
            if (is_curl(child)) curl = child;
        return curl.has_value();
    });
    return curl;
}

std::vector<pid_t> curls_with_env(const std::string& entry) {
    std::vector<pid_t> found;
    for (pid_t pid : all_processes())
        if (is_curl(pid) && holds_item(proc_file(pid, "environ"), entry)) found.push_back(pid);
    return found;
}

std::size_t open_descriptor_count(pid_t pid) {
    const auto fds = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd");
    // A directory_iterator is its own range, so distance walks the listing once, one entry per
    // descriptor.
    return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
}

long status_number(pid_t pid, const std::string& field) {
    std::istringstream status(proc_file(pid, "status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    return -1;
}

}  // namespace e2e
