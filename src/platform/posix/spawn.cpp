// Starting a child on POSIX systems. On macOS the child gets only the
// descriptors its file actions give it. Elsewhere a descriptor crosses
// unless it closes on exec: each this program makes does, made so in one
// step or under the descriptor lock, and the others, left open by our own
// parent, are listed and closed in the child.

#include "platform/posix/descriptor_lock.hpp"
#include "platform/process.hpp"
#include "platform/unix/spawn_setup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace velto {
namespace {

#if !defined(__APPLE__)
// The descriptors above the standard streams that would cross into a child.
std::vector<int> inheritable_descriptors() {
    std::vector<int> found;
    const auto consider = [&found](int fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) found.push_back(fd);
    };
    if (DIR* const dir = ::opendir("/dev/fd")) {
        const int own = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const int fd = std::atoi(entry->d_name);  // "." and ".." read as 0
            if (fd > STDERR_FILENO && fd != own) consider(fd);
        }
        ::closedir(dir);
        return found;
    }
    const long most = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
    for (int fd = STDERR_FILENO + 1; fd < most; ++fd) consider(fd);
    return found;
}
#endif

}  // namespace

Expected<ChildProcess, OsError> ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                                                    NativeHandle input, NativeHandle output) {
    SpawnSetup setup(program, args, input, output);
#if defined(__APPLE__)
    setup.add_flags(POSIX_SPAWN_CLOEXEC_DEFAULT);
    const Expected<ProcessId, OsError> pid = setup.spawn();
#else
    const std::lock_guard held(descriptor_lock());
    for (const int fd : inheritable_descriptors()) posix_spawn_file_actions_addclose(&setup.actions(), fd);
    const Expected<ProcessId, OsError> pid = setup.spawn();
#endif
    if (!pid) return Unexpected(pid.error());
    return ChildProcess(*pid);
}

}  // namespace velto
