#pragma once
// Strings in the wire form: a quotation mark, a backslash and every byte
// below U+0020 are escaped, everything else is carried as it is. Bodies are
// scanned sixteen bytes at a time.

#include "mcp/chunked_output.hpp"

#include <cstddef>
#include <string_view>

namespace velto {

inline bool is_escaped_byte(unsigned char c) noexcept { return c < 0x20 || c == '"' || c == '\\'; }

// The first byte in [p, end) that the wire form escapes, or `end`.
const char* find_escaped_byte(const char* p, const char* end) noexcept;

// Writes the escape of such a byte at `out` (\" \\ \b \t \n \f \r, else \u00
// and two lower-case hexadecimal digits) and returns the end of it. `out`
// needs room for eight bytes.
char* write_escape(unsigned char c, char* out) noexcept;

// Writes `text` as a wire-form string, quotation marks included.
void write_escaped_text(ChunkedOutput& out, std::string_view text) noexcept;

}  // namespace velto
