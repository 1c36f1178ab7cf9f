#pragma once
// Strings in the wire form: a quotation mark, a backslash and every byte
// below U+0020 are escaped, everything else is carried as it is. Bodies are
// scanned sixteen bytes at a time.

#include <emmintrin.h>

#include <bit>
#include <cstddef>
#include <string_view>

namespace velto {

inline bool is_escaped_byte(unsigned char c) noexcept { return c < 0x20 || c == '"' || c == '\\'; }

// A bit for each byte of the block that the wire form escapes.
inline unsigned escaped_bytes(__m128i block) noexcept {
    const __m128i quote = _mm_cmpeq_epi8(block, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(0x1F)), block);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
}

inline unsigned escaped_bytes_at(const char* p) noexcept {
    return escaped_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The first byte in [p, end) that the wire form escapes, or `end`. Inline:
// the reader calls it for every string.
inline const char* find_escaped_byte(const char* p, const char* end) noexcept {
    for (; end - p >= 16; p += 16)
        if (const unsigned mask = escaped_bytes_at(p); mask != 0) return p + std::countr_zero(mask);
    while (p != end && !is_escaped_byte(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// Writes the escape of such a byte at `out` (\" \\ \b \t \n \f \r, else \u00
// and two lower-case hexadecimal digits) and returns the end of it. `out`
// needs room for eight bytes.
char* write_escape(unsigned char c, char* out) noexcept;

}  // namespace velto
