#pragma once
// UTF-8: the strict check the program applies to every input, also to a text
// arriving in pieces, and the few helpers the readers need.

#include <string_view>

namespace velto {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) noexcept;

// Checks a text that arrives in pieces as it grows, so that the check of a
// large answer is done by the time the last piece is in.
class Utf8Stream {
public:
    // Checks the bytes of `text` (all that has arrived so far) not yet
    // checked, except a character cut short at its end.
    void check_more(std::string_view text) noexcept;
    // Whether all of `text` is valid, checking what is left.
    bool valid(std::string_view text) noexcept;

private:
    std::size_t checked_ = 0;
    bool valid_ = true;
};

// Writes the UTF-8 bytes of `code` (not a surrogate) at `out`; returns their end.
char* write_utf8(char32_t code, char* out) noexcept;

// Removes characters with the Unicode White_Space property from both ends.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace velto
