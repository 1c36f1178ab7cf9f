#pragma once
// Strings in the wire form: a quotation mark, a backslash and every byte
// below U+0020 are escaped, everything else is carried as it is.

namespace velto {

// Writes the escape of such a byte at `out` (\" \\ \b \t \n \f \r, else \u00
// and two lower-case hexadecimal digits) and returns the end of it. `out`
// needs room for eight bytes.
char* write_escape(unsigned char c, char* out) noexcept;

}  // namespace velto
