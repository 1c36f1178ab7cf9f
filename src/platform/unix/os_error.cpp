// The system's errors on POSIX: errno values, told by strerror.

#include "platform/os_error.hpp"

#include <cstring>

namespace velto {

OsError::OsError(int code) noexcept : code_(code) {}

int OsError::code() const noexcept { return code_; }

std::string OsError::describe() const {
    return std::string(std::strerror(code_)) + " (os error " + std::to_string(code_) + ")";
}

}  // namespace velto
