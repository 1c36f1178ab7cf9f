#pragma once
// Byte scans sixteen bytes at a time, for the JSON readers and writers: SSE2
// on x86-64 and NEON on little-endian arm64 (every such processor has them),
// one byte at a time elsewhere and in a build with VELTO_SIMD off. The
// comparisons are written once, in the compilers' vector extensions; only
// turning lanes into a bit mask takes each instruction set's own code.
// Inline, as the tape reader calls them for every string and space.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if !defined(VELTO_NO_SIMD) && defined(__SSE2__)
#define VELTO_SIMD_SSE2 1
#include <emmintrin.h>
#elif !defined(VELTO_NO_SIMD) && defined(__aarch64__) && defined(__ARM_NEON) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define VELTO_SIMD_NEON 1
#include <arm_neon.h>
#endif

namespace velto {

// The bytes a JSON string must escape: below U+0020, the quotation mark, the backslash.
inline bool is_escaped_byte(unsigned char c) noexcept { return c < 0x20 || c == '"' || c == '\\'; }
inline bool is_json_space(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The scans one byte at a time: where there is no SIMD, for the last bytes
// of a text, and what tests hold the others to.
namespace scalar {

inline unsigned escaped_bytes_at(const char* p) noexcept {
    unsigned mask = 0;
    for (unsigned i = 0; i < 16; ++i) mask |= unsigned{is_escaped_byte(static_cast<unsigned char>(p[i]))} << i;
    return mask;
}

inline const char* find_escaped_byte(const char* p, const char* end) noexcept {
    while (p != end && !is_escaped_byte(static_cast<unsigned char>(*p))) ++p;
    return p;
}

inline const char* skip_json_space(const char* p, const char* end) noexcept {
    while (p != end && is_json_space(*p)) ++p;
    return p;
}

}  // namespace scalar

#if defined(VELTO_SIMD_SSE2) || defined(VELTO_SIMD_NEON)

namespace simd {

// Sixteen bytes in a vector register; a comparison gives 0xFF in each lane where it holds.
using Lanes = std::uint8_t __attribute__((vector_size(16)));

inline Lanes load(const char* p) noexcept {
    Lanes lanes;
    std::memcpy(&lanes, p, sizeof lanes);
    return lanes;
}

// A bit for each lane of 0xFF, the first lane's the lowest.
inline unsigned lane_mask(Lanes lanes) noexcept {
#if defined(VELTO_SIMD_SSE2)
    return static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(lanes)));
#else
    // NEON has no such instruction: each lane keeps its own bit, and each half adds its eight up.
    const Lanes bits = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t kept = vandq_u8(lanes, bits);
    return vaddv_u8(vget_low_u8(kept)) | unsigned{vaddv_u8(vget_high_u8(kept))} << 8;
#endif
}

inline Lanes escaped_lanes(Lanes bytes) noexcept {
    return reinterpret_cast<Lanes>((bytes < 0x20) | (bytes == '"') | (bytes == '\\'));
}

inline unsigned json_space_bytes_at(const char* p) noexcept {
    const Lanes bytes = load(p);
    return lane_mask(reinterpret_cast<Lanes>((bytes == ' ') | (bytes == '\n') | (bytes == '\r') | (bytes == '\t')));
}

}  // namespace simd

// A bit for each of the sixteen bytes at `p` that a JSON string escapes.
inline unsigned escaped_bytes_at(const char* p) noexcept { return simd::lane_mask(simd::escaped_lanes(simd::load(p))); }

// The first byte in [p, end) that a JSON string escapes, or `end`.
inline const char* find_escaped_byte(const char* p, const char* end) noexcept {
    for (; end - p >= 16; p += 16)
        if (const unsigned mask = escaped_bytes_at(p); mask != 0) return p + std::countr_zero(mask);
    return scalar::find_escaped_byte(p, end);
}

// The first byte in [p, end) that is not JSON white space, or `end`.
inline const char* skip_json_space(const char* p, const char* end) noexcept {
    for (; end - p >= 16; p += 16)
        if (const unsigned other = ~simd::json_space_bytes_at(p) & 0xFFFFu; other != 0)
            return p + std::countr_zero(other);
    return scalar::skip_json_space(p, end);
}

#else

using scalar::escaped_bytes_at;
using scalar::find_escaped_byte;
using scalar::skip_json_space;

#endif

}  // namespace velto
