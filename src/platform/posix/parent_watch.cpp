// The parent's end on POSIX systems: on macOS a kqueue watch on the parent
// process, elsewhere the parent id looked at from time to time.

#include "platform/parent_watch.hpp"

#include "platform/unix/parent_end.hpp"

#if defined(__APPLE__)
#include <sys/event.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace velto {

#if defined(__APPLE__)

void wait_for_parent_end(ProcessId parent) noexcept {
    const int queue = ::kqueue();  // not inherited by children
    if (queue < 0) return poll_for_parent_end(parent);
    struct kevent exit_of_parent;
    EV_SET(&exit_of_parent, parent, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
    const bool watched = ::kevent(queue, &exit_of_parent, 1, nullptr, 0, nullptr) == 0;
    // ESRCH: it has ended already. Past the watch, it may have ended just before it was set.
    if (!watched && errno != ESRCH) {
        ::close(queue);
        return poll_for_parent_end(parent);
    }
    struct kevent event;
    if (watched && ::getppid() == parent)
        while (::kevent(queue, nullptr, 0, &event, 1, nullptr) < 0 && errno == EINTR) {}
    ::close(queue);
}

#else

void wait_for_parent_end(ProcessId parent) noexcept { poll_for_parent_end(parent); }

#endif

}  // namespace velto
