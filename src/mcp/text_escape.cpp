#include "mcp/text_escape.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace velto {
namespace {

constexpr std::size_t BLOCK = 16;
// One block at most grows sixfold, and its last copy may write a whole block.
constexpr std::size_t BLOCK_ROOM = BLOCK * 6 + BLOCK;
static_assert(BLOCK_ROOM <= ChunkedOutput::MAX_ROOM);

// The escape of each byte below U+0020, the quotation mark and the
// backslash, padded to eight bytes so that it is written in one store.
struct Escape {
    char text[8];
    std::size_t length;
};

constexpr std::array<Escape, 0x5D> make_escapes() {
    constexpr char hex[] = "0123456789abcdef";
    std::array<Escape, 0x5D> escapes{};
    for (std::size_t c = 0; c < 0x20; ++c)
        escapes[c] = {{'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF], 0, 0}, 6};
    const auto short_form = [&](char c, char letter) { escapes[static_cast<std::size_t>(c)] = {{'\\', letter}, 2}; };
    short_form('\b', 'b');
    short_form('\t', 't');
    short_form('\n', 'n');
    short_form('\f', 'f');
    short_form('\r', 'r');
    short_form('"', '"');
    short_form('\\', '\\');
    return escapes;
}
constexpr std::array<Escape, 0x5D> ESCAPES = make_escapes();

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

}  // namespace

char* write_escape(unsigned char c, char* out) noexcept {
    const Escape& escape = ESCAPES[c];
    std::memcpy(out, escape.text, sizeof escape.text);  // all eight bytes: one store
    return out + escape.length;
}

void write_escaped_text(ChunkedOutput& out, std::string_view text) noexcept {
    out.append("\"");
    const char* p = text.data();
    const char* const end = p + text.size();
    alignas(BLOCK) char block[2 * BLOCK] = {};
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
