// The escapes of the wire form, from a table.

#include "json/text_escape.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace velto {
namespace {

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

}  // namespace

char* write_escape(unsigned char c, char* out) noexcept {
    const Escape& escape = ESCAPES[c];
    std::memcpy(out, escape.text, sizeof escape.text);  // all eight bytes: one store
    return out + escape.length;
}

}  // namespace velto
