#include "reply/escaped_text.hpp"

#include "json/text_escape.hpp"

#include <tmmintrin.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace velto {
namespace {

constexpr std::size_t BLOCK = 16;
// One block at most grows sixfold, and its last copy may write a whole block.
constexpr std::size_t BLOCK_ROOM = BLOCK * 6 + BLOCK;
static_assert(BLOCK_ROOM <= ChunkedOutput::MAX_ROOM);

// Writes the first `length` bytes of the block in `bytes` (which has room for
// a second block after it, read but never written out), escaped.
char* escape_block(const char* bytes, unsigned mask, std::size_t length, char* out) noexcept {
    std::size_t done = 0;
    while (mask != 0) {
        const auto at = static_cast<std::size_t>(std::countr_zero(mask));
        // One copy of a whole block carries the bytes up to the escaped one.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + done)));
        out += at - done;
        out = write_escape(static_cast<unsigned char>(bytes[at]), out);
        done = at + 1;
        mask &= mask - 1;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + done)));
    return out + (length - done);
}

// With SSSE3 (every x86-64 processor since 2008 but the first), a block
// whose escapes all take two bytes is written without a branch per escape:
// each half of it is shuffled into place with a backslash before each
// escaped byte, by a control looked up from the half's mask.
struct Expansion {
    alignas(16) std::array<std::uint8_t, BLOCK> control;
    std::size_t length;
};

// Shuffle sources are eight bytes of text, then eight backslashes.
constexpr std::array<Expansion, 256> make_expansions() {
    std::array<Expansion, 256> expansions{};
    for (std::size_t mask = 0; mask < 256; ++mask) {
        std::size_t at = 0;
        for (std::uint8_t i = 0; i < 8; ++i) {
            if ((mask >> i) & 1) expansions[mask].control[at++] = 8;
            expansions[mask].control[at++] = i;
        }
        for (std::size_t rest = at; rest < BLOCK; ++rest) expansions[mask].control[rest] = 0x80;  // zero
        expansions[mask].length = at;
    }
    return expansions;
}
constexpr std::array<Expansion, 256> EXPANSIONS = make_expansions();

__attribute__((target("ssse3"))) char* expand_half(__m128i source, unsigned mask, char* out) noexcept {
    const Expansion& expansion = EXPANSIONS[mask];
    const __m128i control = _mm_load_si128(reinterpret_cast<const __m128i*>(expansion.control.data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(source, control));
    return out + expansion.length;
}

// The block's control bytes that have a one-letter escape, turned into that
// letter, or nothing when it holds another control byte.
__attribute__((target("ssse3"))) bool letters_for_controls(__m128i& block, unsigned control_mask) noexcept {
    __m128i letters = _mm_setzero_si128();
    unsigned lettered = 0;
    const auto letter = [&](char c, char name) {
        const __m128i is = _mm_cmpeq_epi8(block, _mm_set1_epi8(c));
        lettered |= static_cast<unsigned>(_mm_movemask_epi8(is));
        letters = _mm_or_si128(letters, _mm_and_si128(is, _mm_set1_epi8(static_cast<char>(name - c))));
    };
    letter('\b', 'b');
    letter('\t', 't');
    letter('\n', 'n');
    letter('\f', 'f');
    letter('\r', 'r');
    if ((control_mask & ~lettered) != 0) return false;
    block = _mm_add_epi8(block, letters);
    return true;
}

// The whole blocks of [p, end), escaped, as write_escaped_text writes them;
// returns where it stopped. The cursor stays in a register for as many
// blocks as the buffer has room for: the output may alias the buffer's own
// cursor, so moving that one would store and load it for every block.
__attribute__((target("ssse3"))) const char* escape_blocks_ssse3(ChunkedOutput& out, const char* p,
                                                                  const char* end) noexcept {
    const __m128i backslashes = _mm_set1_epi8('\\');
    alignas(BLOCK) char spare[2 * BLOCK] = {};
    while (end - p >= static_cast<std::ptrdiff_t>(BLOCK)) {
        char* cursor = out.room(BLOCK_ROOM);
        const char* const last_room = out.room_end() - BLOCK_ROOM;
        for (; end - p >= static_cast<std::ptrdiff_t>(BLOCK) && cursor <= last_room; p += BLOCK) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const unsigned mask = escaped_bytes(bytes);
            if (mask == 0) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cursor), bytes);
                cursor += BLOCK;
                continue;
            }
            const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
            const auto control_mask = static_cast<unsigned>(_mm_movemask_epi8(control));
            if (control_mask != 0 && !letters_for_controls(bytes, control_mask)) {
                _mm_store_si128(reinterpret_cast<__m128i*>(spare), bytes);
                cursor = escape_block(spare, mask, BLOCK, cursor);
                continue;
            }
            cursor = expand_half(_mm_unpacklo_epi64(bytes, backslashes), mask & 0xFF, cursor);
            cursor = expand_half(_mm_unpackhi_epi64(bytes, backslashes), mask >> 8, cursor);
        }
        out.advance_to(cursor);
    }
    return p;
}

}  // namespace

void write_escaped_text(ChunkedOutput& out, std::string_view text) noexcept {
    out.append("\"");
    const char* p = text.data();
    const char* const end = p + text.size();
    alignas(BLOCK) char block[2 * BLOCK] = {};
    static const bool has_ssse3 = __builtin_cpu_supports("ssse3");
    if (has_ssse3) p = escape_blocks_ssse3(out, p, end);
    for (; end - p >= static_cast<std::ptrdiff_t>(BLOCK); p += BLOCK) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        char* cursor = out.room(BLOCK_ROOM);
        const unsigned mask = escaped_bytes(bytes);
        if (mask == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cursor), bytes);
            out.advance_to(cursor + BLOCK);
            continue;
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(block), bytes);
        out.advance_to(escape_block(block, mask, BLOCK, cursor));
    }
    if (p != end) {  // the last bytes, as a block padded with bytes that need no escape
        const auto length = static_cast<std::size_t>(end - p);
        std::memset(block, 'x', BLOCK);
        std::memcpy(block, p, length);
        const unsigned mask = escaped_bytes(_mm_load_si128(reinterpret_cast<const __m128i*>(block)));
        out.advance_to(escape_block(block, mask, length, out.room(BLOCK_ROOM)));
    }
    out.append("\"");
}

}  // namespace velto
