// System errors on POSIX systems: errno values and strerror's text.

#include "platform/os_error.hpp"

#include <cstring>

namespace velto {

std::string OsError::describe() const {
    return std::string(std::strerror(code_)) + " (os error " + std::to_string(code_) + ")";
}

}  // namespace velto
