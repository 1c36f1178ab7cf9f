#pragma once
// Byte scans sixteen bytes at a time, for the JSON readers and writers: SSE2
// on x86-64 (which every such processor has), one byte at a time elsewhere.
// Inline, as the tape reader calls them for every string and space.

#include <bit>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velto {

// The bytes a JSON string must escape: below U+0020, the quotation mark, the backslash.
inline bool is_escaped_byte(unsigned char c) noexcept { return c < 0x20 || c == '"' || c == '\\'; }
inline bool is_json_space(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// A bit for each of the sixteen bytes at `p` that a JSON string escapes.
inline unsigned escaped_bytes_at(const char* p) noexcept {
#if defined(__SSE2__)
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i quote = _mm_cmpeq_epi8(block, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(0x1F)), block);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
#else
    unsigned mask = 0;
    for (unsigned i = 0; i < 16; ++i) mask |= unsigned{is_escaped_byte(static_cast<unsigned char>(p[i]))} << i;
    return mask;
#endif
}

// The first byte in [p, end) that a JSON string escapes, or `end`.
inline const char* find_escaped_byte(const char* p, const char* end) noexcept {
    for (; end - p >= 16; p += 16)
        if (const unsigned mask = escaped_bytes_at(p); mask != 0) return p + std::countr_zero(mask);
    while (p != end && !is_escaped_byte(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// The first byte in [p, end) that is not JSON white space, or `end`.
inline const char* skip_json_space(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i space = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))));
        const auto other = static_cast<unsigned>(~_mm_movemask_epi8(space)) & 0xFFFFu;
        if (other != 0) return p + std::countr_zero(other);
    }
#endif
    while (p != end && is_json_space(*p)) ++p;
    return p;
}

}  // namespace velto
