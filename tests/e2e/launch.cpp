/*
 * Adapts the end-to-end tests to a velto-mcp that runs either natively or under wine. One
 * environment variable decides which, and it is read anew on each query, so the answers agree only
 * while it stays unchanged. Argv and environment are rewritten before the start; the remaining
 * functions give the values a test should expect, or search /proc for curl processes.
 */
#include "launch.hpp"

#include "session.hpp"

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace e2e {
namespace {

// Unset and empty both come back as "", which under_wine() takes as native.
std::string wine_loader() {
    const char* wine = std::getenv("VELTO_MCP_WINE");
    return wine != nullptr ? wine : "";
}

// A Linux path as wine names it on drive Z:, the Linux root.
std::string windows_path(const std::string& linux_path) {
    std::string path = "Z:";
    for (const char c : std::filesystem::absolute(linux_path).string()) path.push_back(c == '/' ? '\\' : c);
    return path;
}

// The directories of a POSIX PATH as a Windows one, each made absolute.
std::string windows_path_list(const std::string& posix_list) {
    // Empty entries are dropped: "/a::/b" becomes "Z:\a;Z:\b".
    std::string list;
    std::istringstream entries(posix_list);
    for (std::string entry; std::getline(entries, entry, ':');)
        if (!entry.empty()) {
            if (!list.empty()) list.push_back(';');
            list.append(windows_path(entry));
        }
    return list;
}

std::vector<std::string> nul_separated(const std::string& text) {
    std::vector<std::string> items;
    std::istringstream in(text);
    // The NUL after the last item adds no empty one: "A=1\0B=2\0" gives two items.
    for (std::string item; std::getline(in, item, '\0');) items.push_back(item);
    return items;
}

}  // namespace

bool under_wine() { return !wine_loader().empty(); }

std::vector<std::string> launched(std::vector<std::string> argv) {
    if (under_wine() && !argv.empty() && argv.front() == binary()) argv.insert(argv.begin(), wine_loader());
    return argv;
}

EnvChanges for_velto_mcp(EnvChanges env) {
    if (!under_wine()) return env;
    if (const auto path = env.find("PATH"); path != env.end()) {
        // A PATH without a value becomes a WINEPATH without one. The erase comes last because
        // `path` points into the entry it removes.
        env["WINEPATH"] = path->second ? std::optional(windows_path_list(*path->second)) : std::nullopt;
        env.erase("PATH");
    }
    return env;
}

std::string joined_by_velto_mcp(const std::string& dir, const std::string& name) {
    return dir + (under_wine() ? "\\" : "/") + name;
}

bool is_curl_command_line(const std::string& cmdline) {
    // Without a NUL, find gives npos and the whole text is the program; an empty command line
    // matches neither name.
    const std::string program = cmdline.substr(0, cmdline.find('\0'));
    if (under_wine()) return program.ends_with("\\curl.exe");
    return program == "curl";
}

std::vector<pid_t> curls_started_by(pid_t velto) {
    std::vector<pid_t> curls;
    if (!under_wine()) {
        // By the name a zombie keeps too.
        for (const pid_t child : children_of(velto))
            if (proc_file(child, "comm") == "curl\n") curls.push_back(child);
        return curls;
    }
    std::string mark;
    // The mark is the whole entry, name and value, so it can be compared as it stands with other
    // processes' entries.
    for (const std::string& entry : nul_separated(proc_file(velto, "environ")))
        if (entry.starts_with("FAKE_CURL_DIR=")) mark = entry;
    if (mark.empty()) return curls;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only all-digit names are processes; this also keeps stoi from throwing on names such as
        // "self".
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stoi(name));
        // velto-mcp carries the mark itself, so the program has to be checked too.
        if (!is_curl_command_line(proc_file(pid, "cmdline"))) continue;
        for (const std::string& item : nul_separated(proc_file(pid, "environ")))
            if (item == mark) curls.push_back(pid);
    }
    return curls;
}

bool made_by_wine(const std::string& name) { return under_wine() && name.starts_with("wine-"); }

std::string reader_gone_message() {
    if (under_wine()) return "velto-mcp: stdio failed: Pipe not connected (os error 233)\n";
    return "velto-mcp: stdio failed: Broken pipe (os error 32)\n";
}

bool curl_ends_with_a_killed_velto_mcp() { return under_wine(); }

std::optional<std::string> private_body_mode() {
    if (under_wine()) return std::nullopt;
    return "600";
}

}  // namespace e2e
