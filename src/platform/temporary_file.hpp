#pragma once
// Files of this user's alone in the temporary directory: where one of a given
// name goes, its exclusive creation, and its removal.

#include "platform/handle.hpp"
#include "platform/os_error.hpp"
#include "platform/result.hpp"

#include <string>
#include <string_view>

namespace velto {

// Where a file named `name` goes in the temporary directory: TMPDIR when it
// is set (even empty, which leaves the name alone, in the working directory),
// else the system's own for this user (on macOS), else /tmp.
std::string temporary_file_path(std::string_view name);

// Why no file was made: its path was taken (by a file, a directory, a
// symbolic link), so another name may do; or the system refused for another
// reason.
struct FileCreationFailure {
    bool name_taken;
    OsError error;
};

// A new file of the owner's alone (0600), refused where the path exists,
// even as a symbolic link: its descriptor, or why there is none.
Expected<Handle, FileCreationFailure> create_private_file(const std::string& path) noexcept;
// Removes the file; a failure is not reported.
void remove_file(const std::string& path) noexcept;

}  // namespace velto
