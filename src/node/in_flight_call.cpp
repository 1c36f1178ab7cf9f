#include "node/in_flight_call.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace velto {

void InFlightCall::Held::remove_body_file(const std::string& path) {
    ::unlink(path.c_str());  // a failed removal is not reported
    if (call_.body_file_ == path) call_.body_file_.clear();
}

void InFlightCall::Held::forget_curl(pid_t pid) {
    if (call_.curl_ == pid) call_.curl_ = -1;
}

void InFlightCall::end() {
    mutex_.lock();
    if (curl_ > 0) {
        ::kill(curl_, SIGKILL);
        // The message thread may be waiting for it too; whichever of us reaps it, it is gone.
        while (::waitpid(curl_, nullptr, 0) < 0 && errno == EINTR) {}
    }
    if (!body_file_.empty()) ::unlink(body_file_.c_str());
}

InFlightCall& in_flight_call() {
    static InFlightCall call;
    return call;
}

}  // namespace velto
