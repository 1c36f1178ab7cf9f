#pragma once
// What a velto-mcp process may leave behind, read from the file system and
// /proc: request-body files, curl children, descriptors and memory.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace e2e {

// The request-body files ("velto-mcp-body-*") in `dir`.
std::vector<std::string> body_files_in(const std::string& dir);

// Waits up to 10 s for a child of `parent` running curl (argv[0] "curl").
std::optional<pid_t> wait_for_curl_child(pid_t parent);

// Running curl processes (argv[0] "curl") whose environment holds `entry`
// ("NAME=value"): a test's own fake curls, found even after velto-mcp has gone.
std::vector<pid_t> curls_with_env(const std::string& entry);

std::size_t open_descriptor_count(pid_t pid);

// A number from /proc/<pid>/status, e.g. "VmRSS" (KiB) or "Threads"; -1 when absent.
long status_number(pid_t pid, const std::string& field);

}  // namespace e2e
