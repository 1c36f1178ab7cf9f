// The watch on the parent, what both platform paths share.

#include "platform/parent_watch.hpp"

#include "platform/unix/parent_end.hpp"
#include "platform/unix/watch_thread.hpp"

#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <new>
#include <optional>

namespace velto {
namespace {

struct Watch {
    ProcessId parent;
    int signo;  // sent to this process once the parent has ended
};

// The signal a termination signal from outside would be: SIGTERM, or where
// that was ignored at start, the first of SIGHUP and SIGINT that was not.
std::optional<int> ending_signal() noexcept {
    for (const int signo : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction current {};
        if (::sigaction(signo, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) return signo;
    }
    return std::nullopt;
}

void* watch_parent(void* arg) {
    const std::unique_ptr<Watch> watch(static_cast<Watch*>(arg));
    wait_for_parent_end(watch->parent);
    ::kill(::getpid(), watch->signo);
    return nullptr;
}

}  // namespace

ProcessId parent_process() noexcept { return ::getppid(); }

bool end_with_parent(ProcessId parent) noexcept {
    const std::optional<int> signo = ending_signal();
    if (!signo) return false;
    std::unique_ptr<Watch> watch(new (std::nothrow) Watch{parent, *signo});
    if (!watch || !start_watch_thread(watch_parent, watch.get(), nullptr)) return false;
    watch.release();  // the thread's now
    return true;
}

void poll_for_parent_end(ProcessId parent) noexcept {
    const timespec quarter_second{0, 250'000'000};
    while (::getppid() == parent) ::nanosleep(&quarter_second, nullptr);
}

}  // namespace velto
