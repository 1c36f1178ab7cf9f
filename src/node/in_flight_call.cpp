// The in-flight record: a call's curl and body file, each made, killed,
// reaped and removed under one lock, and once.

#include "node/in_flight_call.hpp"

#include "platform/temporary_file.hpp"

namespace velto {

Expected<Handle, BodyFileFailure> InFlightCall::create_body_file(const std::string& path) {
    std::string recorded = path;  // copied first: once the file exists, nothing may fail
    const std::lock_guard lock(mutex_);
    if (cancelled_) return Unexpected(BodyFileFailure::cancelled);
    Expected<Handle, FileCreationFailure> file = create_private_file(recorded);
    if (!file) return Unexpected(file.error().name_taken ? BodyFileFailure::name_taken : BodyFileFailure::refused);
    body_file_ = std::move(recorded);
    return std::move(*file);
}

void InFlightCall::remove_body_file() noexcept {
    const std::lock_guard lock(mutex_);
    remove_recorded();
}

std::optional<ProcessId> InFlightCall::start_curl(const std::string& program, const std::vector<std::string>& args,
                                                  NativeHandle stdin_pipe, NativeHandle stdout_pipe) {
    const std::lock_guard lock(mutex_);
    if (cancelled_) return std::nullopt;
    Expected<ChildProcess, OsError> child = ChildProcess::start(program, args, stdin_pipe, stdout_pipe);
    if (!child) return std::nullopt;
    curl_.emplace(std::move(*child));
    curl_killed_ = false;
    return curl_->id();
}

void InFlightCall::kill_curl() noexcept {
    const std::lock_guard lock(mutex_);
    kill_recorded();
}

std::optional<ChildExit> InFlightCall::wait_for_curl() noexcept {
    std::optional<ChildWatch> watch;
    {
        const std::lock_guard lock(mutex_);
        if (curl_) watch.emplace(curl_->watch());
    }
    if (!watch) return std::nullopt;
    watch->wait_until_ended();  // unreaped meanwhile, so a kill still finds curl and nothing else
    const std::lock_guard lock(mutex_);
    if (!curl_) return std::nullopt;
    ChildProcess curl = std::move(*curl_);
    curl_.reset();
    const Expected<ChildExit, OsError> exit = curl.reap();
    if (!exit) return std::nullopt;
    return *exit;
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
    if (curl_) (void)curl_->reap();
    curl_.reset();
    remove_recorded();
}

void InFlightCall::kill_recorded() noexcept {
    if (!curl_ || curl_killed_) return;
    curl_->kill();
    curl_killed_ = true;
}

void InFlightCall::remove_recorded() noexcept {
    if (body_file_.empty()) return;
    remove_file(body_file_);  // a failed removal is not reported
    body_file_.clear();
}

}  // namespace velto
