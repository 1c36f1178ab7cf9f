// UTF-8: the strict check, the check of a text arriving in pieces, the
// encoder, and the trim of Unicode white space.

#include "json/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace velto {
namespace {

// Length of the valid sequence starting at `p` (which is not ASCII), or 0.
std::size_t multibyte_length(const unsigned char* p, const unsigned char* end) noexcept {
    // Continuation bytes are tested against `avail` before they are read, so a sequence cut off by
    // the end gives 0 instead of reading past it.
    const auto avail = static_cast<std::size_t>(end - p);
    const unsigned char lead = *p;
    auto cont = [&](std::size_t i) { return i < avail && (p[i] & 0xC0) == 0x80; };
    // The range starts at C2 because C0 and C1 could only spell ASCII in two bytes. Those two,
    // stray continuation bytes and leads above F4 fall through to the final 0.
    if (lead >= 0xC2 && lead <= 0xDF) return cont(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (avail < 2) return 0;
        const unsigned char second = p[1];
        if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
        if (lead == 0xED && second > 0x9F) return 0;  // surrogate
        return cont(1) && cont(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (avail < 2) return 0;
        const unsigned char second = p[1];
        if (lead == 0xF0 && second < 0x90) return 0;  // overlong
        if (lead == 0xF4 && second > 0x8F) return 0;  // above U+10FFFF
        return cont(1) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Takes exactly one character and picks the form by its byte count, without validating. For E3 80
// 80 the lead gives 3 << 12 and the rest add nothing: U+3000, which is white space.
char32_t decode(std::string_view s) noexcept {
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
    switch (s.size()) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

// Trusts the lead byte, and clips to what is left so that a cut character cannot take the trim
// past the end.
std::size_t first_char_length(std::string_view s) noexcept {
    const auto lead = static_cast<unsigned char>(s[0]);
    const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return n <= s.size() ? n : s.size();
}

std::size_t last_char_length(std::string_view s) noexcept {
    std::size_t n = 1;
    while (n < s.size() && n < 4 && (static_cast<unsigned char>(s[s.size() - n]) & 0xC0) == 0x80) ++n;
    return n;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto end = p + bytes.size();
    while (p != end) {
        // Bodies are mostly ASCII: skip sixteen bytes at a time while no high bit is set.
        while (end - p >= 16) {
            std::uint64_t words[2];
            std::memcpy(words, p, 16);
            // OR-ing both words tests sixteen high bits at once. On a hit, the code below advances
            // one character, then the block skip is tried again.
            if ((words[0] | words[1]) & 0x8080808080808080ULL) break;
            p += 16;
        }
        if (p == end) break;
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const std::size_t n = multibyte_length(p, end);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

// Needs room for up to four bytes and writes no NUL. U+20AC takes the three-byte branch and
// becomes E2 82 AC.
char* write_utf8(char32_t code, char* out) noexcept {
    const auto byte = [](char32_t bits) { return static_cast<char>(static_cast<unsigned char>(bits)); };
    if (code < 0x80) {
        *out++ = byte(code);
    } else if (code < 0x800) {
        *out++ = byte(0xC0 | (code >> 6));
        *out++ = byte(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = byte(0xE0 | (code >> 12));
        *out++ = byte(0x80 | ((code >> 6) & 0x3F));
        *out++ = byte(0x80 | (code & 0x3F));
    } else {
        *out++ = byte(0xF0 | (code >> 18));
        *out++ = byte(0x80 | ((code >> 12) & 0x3F));
        *out++ = byte(0x80 | ((code >> 6) & 0x3F));
        *out++ = byte(0x80 | (code & 0x3F));
    }
    return out;
}

// Holds back an unfinished last character for the next call. With E2 82 at the end, the second
// step back finds a lead that wants 3 bytes but has 2, so `end` drops by 2. After three
// continuation bytes the loop gives up and `end` stays: a four-byte character would be complete.
void Utf8Stream::check_more(std::string_view text) noexcept {
    std::size_t end = text.size();
    // Back to the start of a last character that has not fully arrived.
    for (std::size_t back = 1; back <= 3 && back <= end - checked_; ++back) {
        const auto c = static_cast<unsigned char>(text[end - back]);
        if ((c & 0xC0) == 0x80) continue;
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (length > back) end -= back;
        break;
    }
    // Once false, the result stays false and later bytes are no longer examined.
    if (valid_ && end > checked_) valid_ = is_valid_utf8(text.substr(checked_, end - checked_));
    checked_ = end;
}

bool Utf8Stream::valid(std::string_view text) noexcept {
    // Nothing is held back here, so a character still cut short makes the text invalid. This
    // belongs after the last piece.
    if (valid_ && text.size() > checked_) valid_ = is_valid_utf8(text.substr(checked_));
    checked_ = text.size();
    return valid_;
}

// Expects valid UTF-8, since characters are measured by their lead or continuation bytes alone.
// The result is a view into the same text, empty when everything is white space.
std::string_view trim_white_space(std::string_view text) noexcept {
    while (!text.empty()) {
        const std::size_t n = first_char_length(text);
        if (!is_white_space(decode(text.substr(0, n)))) break;
        text.remove_prefix(n);
    }
    while (!text.empty()) {
        const std::size_t n = last_char_length(text);
        if (!is_white_space(decode(text.substr(text.size() - n)))) break;
        text.remove_suffix(n);
    }
    return text;
}

}  // namespace velto
