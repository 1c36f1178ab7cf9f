#pragma once

#include <string_view>

namespace velto {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) noexcept;

// Writes the UTF-8 bytes of `code` (not a surrogate) at `out`; returns their end.
char* write_utf8(char32_t code, char* out) noexcept;

// Removes characters with the Unicode White_Space property from both ends.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace velto
