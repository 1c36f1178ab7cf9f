#pragma once
// Windows names files, programs and arguments in UTF-16; the program works in
// UTF-8.

#include <string>
#include <string_view>

namespace velto {

// UTF-8 to UTF-16. The text is valid UTF-8 wherever it comes from the
// program; a byte that is not is carried as U+FFFD.
std::wstring wide_from_utf8(std::string_view text);

// UTF-16 to UTF-8. A lone surrogate is kept as the three bytes it would
// take as a code point, which are not valid UTF-8: whoever checks the
// text for UTF-8 then refuses it, as it refuses any other invalid input.
std::string utf8_from_wide(std::wstring_view text);

}  // namespace velto
