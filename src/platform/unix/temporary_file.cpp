// Private temporary files on POSIX: paths below TMPDIR, opened with O_EXCL.

#include "platform/temporary_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

namespace velto {
namespace {

// The system's temporary directory for this user, where it names one (macOS does).
std::optional<std::string> user_temporary_directory() {
#if defined(__APPLE__)
    const std::size_t size = ::confstr(_CS_DARWIN_USER_TEMP_DIR, nullptr, 0);
    if (size == 0) return std::nullopt;
    std::string directory(size, '\0');
    if (::confstr(_CS_DARWIN_USER_TEMP_DIR, directory.data(), size) != size) return std::nullopt;
    directory.pop_back();  // its NUL
    return directory;
#else
    return std::nullopt;
#endif
}

std::string temporary_directory() {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr) return tmpdir;
    return user_temporary_directory().value_or("/tmp");
}

}  // namespace

std::string temporary_file_path(std::string_view name) {
    std::string path = temporary_directory();
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

Expected<Handle, FileCreationFailure> create_private_file(const std::string& path) noexcept {
    // O_EXCL also refuses a symbolic link at the path instead of following it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const int error = errno;
        return Unexpected(FileCreationFailure{error == EEXIST, OsError(error)});
    }
    return Handle(fd);
}

void remove_file(const std::string& path) noexcept { ::unlink(path.c_str()); }

}  // namespace velto
