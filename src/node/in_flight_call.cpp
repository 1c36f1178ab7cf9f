// The in-flight record: a call's curl and body file, kept under one lock
// so that ending on a signal finds all of them or none.

#include "node/in_flight_call.hpp"

#include "platform/fd.hpp"
#include "platform/process.hpp"

namespace velto {

void InFlightCall::Held::remove_body_file(const std::string& path) {
    remove_file(path);  // a failed removal is not reported
    if (call_.body_file_ == path) call_.body_file_.clear();
}

void InFlightCall::Held::forget_curl(ProcessId pid) {
    if (call_.curl_ == pid) call_.curl_ = -1;
}

void InFlightCall::end() {
    mutex_.lock();
    if (curl_ > 0) {
        kill_child(curl_);
        reap(curl_);  // the message thread may be waiting for it too; whichever of us reaps it, it is gone
    }
    if (!body_file_.empty()) remove_file(body_file_);
}

}  // namespace velto
