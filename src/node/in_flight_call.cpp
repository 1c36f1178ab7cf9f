// The in-flight record: a call's curl and body file, kept under one lock
// so that ending on a signal, or a cancellation, finds all of them or none.

#include "node/in_flight_call.hpp"

#include "platform/fd.hpp"
#include "platform/process.hpp"

namespace velto {

void InFlightCall::Held::remove_body_file(const std::string& path) {
    remove_file(path);  // a failed removal is not reported
    if (call_.body_file_ == path) call_.body_file_.clear();
}

void InFlightCall::Held::kill_curl(ProcessId pid) {
    if (call_.curl_ == pid) kill_child(pid);
}

bool InFlightCall::Held::forget_curl(ProcessId pid) {
    if (call_.curl_ != pid) return false;
    call_.curl_ = -1;
    return true;
}

void InFlightCall::stop_recorded() {
    if (curl_ > 0) {
        kill_child(curl_);
        reap(curl_);  // the message thread may be waiting for it too; it reaps only what it can still forget
        curl_ = -1;
    }
    if (!body_file_.empty()) remove_file(body_file_);
    body_file_.clear();
}

void InFlightCall::end() {
    mutex_.lock();
    stop_recorded();
}

void InFlightCall::cancel() {
    const std::lock_guard lock(mutex_);
    cancelled_ = true;
    stop_recorded();
}

void InFlightCall::begin() {
    const std::lock_guard lock(mutex_);
    cancelled_ = false;
}

}  // namespace velto
