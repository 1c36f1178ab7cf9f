// The system's text for an error code, from FormatMessage.

#include "platform/os_error.hpp"

#include "platform/windows/wide_text.hpp"

#include <windows.h>

namespace velto {

std::string OsError::describe() const {
    wchar_t text[512];
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                          static_cast<DWORD>(code_), 0, text, std::size(text), nullptr);
    std::string described = utf8_from_wide(std::wstring_view(text, length));
    // The system's text ends with a full stop and a line break.
    while (!described.empty() && (described.back() == '\n' || described.back() == '\r' || described.back() == '.' ||
                                  described.back() == ' '))
        described.pop_back();
    if (described.empty()) described = "Unknown error";
    return described + " (os error " + std::to_string(code_) + ")";
}

}  // namespace velto
