// The in-flight record: a call's curl and body file, each made, killed,
// reaped and removed under one lock, and once.

#include "node/in_flight_call.hpp"

#include "platform/fd.hpp"
#include "platform/process.hpp"

#include <cerrno>

namespace velto {

int InFlightCall::create_body_file(const std::string& path) {
    std::string recorded = path;  // copied first: once the file exists, nothing may fail
    const std::lock_guard lock(mutex_);
    if (cancelled_) {
        errno = ECANCELED;
        return -1;
    }
    const int fd = create_private_file(recorded);
    if (fd >= 0) body_file_ = std::move(recorded);
    return fd;
}

void InFlightCall::remove_body_file() noexcept {
    const std::lock_guard lock(mutex_);
    remove_recorded();
}

std::optional<ProcessId> InFlightCall::start_curl(const std::string& program, const std::vector<std::string>& args,
                                                  int stdin_fd, int stdout_fd) {
    const std::lock_guard lock(mutex_);
    if (cancelled_) return std::nullopt;
    const std::optional<ProcessId> pid = spawn_child(program, args, stdin_fd, stdout_fd);
    if (pid) {
        curl_ = *pid;
        curl_killed_ = false;
    }
    return pid;
}

void InFlightCall::kill_curl() noexcept {
    const std::lock_guard lock(mutex_);
    kill_recorded();
}

std::optional<int> InFlightCall::wait_for_curl() noexcept {
    ProcessId pid = -1;
    {
        const std::lock_guard lock(mutex_);
        pid = curl_;
    }
    if (pid < 0) return std::nullopt;
    wait_until_ended(pid);  // unreaped meanwhile, so a kill by its pid still finds it
    const std::lock_guard lock(mutex_);
    curl_ = -1;
    return reap(pid);
}

void InFlightCall::begin() noexcept {
    const std::lock_guard lock(mutex_);
    cancelled_ = false;
}

void InFlightCall::cancel() noexcept {
    const std::lock_guard lock(mutex_);
    cancelled_ = true;
    kill_recorded();  // the message thread reaps it
    remove_recorded();
}

void InFlightCall::end() noexcept {
    mutex_.lock();
    kill_recorded();
    // Reaped here, as the message thread never will be again: the process
    // ends with curl gone, not merely signalled.
    if (curl_ >= 0) reap(curl_);
    curl_ = -1;
    remove_recorded();
}

void InFlightCall::kill_recorded() noexcept {
    if (curl_ < 0 || curl_killed_) return;
    kill_child(curl_);
    curl_killed_ = true;
}

void InFlightCall::remove_recorded() noexcept {
    if (body_file_.empty()) return;
    remove_file(body_file_);  // a failed removal is not reported
    body_file_.clear();
}

}  // namespace velto
