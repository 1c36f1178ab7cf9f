/*
 * Turns JSON text into a Json value and a Json value back into compact text with no spaces or line
 * breaks. Reading scans the raw bytes against the limits first, so the library parses only text
 * that passed. Writing walks the value recursively and appends each part to one string, with its
 * own rules for strings and doubles. Nothing is kept between calls.
 */
#include "mcp/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace velto {
namespace {

// Rules the library does not enforce itself: it stops reading at a NUL byte,
// skips a leading byte-order mark, and has no depth limit.
bool within_reader_limits(std::string_view text) noexcept {
    if (text.starts_with("\xEF\xBB\xBF")) return false;
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0') return false;
        if (in_string) {
            // The byte after a backslash is skipped, so an escaped quote does not end the string
            // and brackets behind it stay uncounted.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
        case '"': in_string = true; break;
        case '[':
        case '{':
            // Arrays and objects count together, and a depth of exactly MAX_JSON_DEPTH still
            // passes.
            if (++depth > MAX_JSON_DEPTH) return false;
            break;
        case ']':
        case '}':
            // An unmatched closer is left for the parser to reject; the guard keeps the unsigned
            // depth from wrapping round.
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return true;
}

constexpr std::array<char, 16> HEX = {'0', '1', '2', '3', '4', '5', '6', '7',
                                      '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

// The byte must be unsigned: as a negative char, every UTF-8 byte from 0x80 up would compare below
// 0x20 and be escaped.
bool needs_escape(unsigned char c) noexcept { return c < 0x20 || c == '"' || c == '\\'; }

void append_escaped_char(std::string& out, unsigned char c) {
    switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default:
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
    }
}

// Copies unescaped runs whole: for a"b it appends a, then the escaped quote, and the last append
// adds b.
void append_string(std::string& out, std::string_view s) {
    out += '"';
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (!needs_escape(c)) continue;
        out.append(s.data() + run_start, i - run_start);
        append_escaped_char(out, c);
        run_start = i + 1;
    }
    out.append(s.data() + run_start, s.size() - run_start);
    out += '"';
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
    // The longest 64-bit values take 20 characters, sign included, so the conversion cannot run
    // out of room.
    std::array<char, 24> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    out.append(buf.data(), end);
}

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
    if (!within_reader_limits(text)) return std::nullopt;
    // With exceptions off, a syntax error comes back as a discarded value.
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

void append_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";  // the reader never yields these; the writer stays total
        return;
    }
    // Shortest round-trip digits in scientific form, e.g. "-1.2345e+20".
    std::array<char, 40> buf{};
    const auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    const std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c >= '0' && c <= '9') digits += c;
    // atoi needs a NUL after the digits, which to_chars does not write; the zero-filled buffer
    // supplies it.
    const int exponent = std::atoi(sci.data() + e_pos + 1);

    // signbit also catches negative zero, which is written as -0.0.
    if (std::signbit(value)) out += '-';
    const double magnitude = std::fabs(value);
    if (magnitude == 0.0 || (magnitude >= 1e-5 && magnitude < 1e16)) {
        if (magnitude == 0.0) {
            out += "0.0";
        } else if (exponent >= 0) {
            // 1234.5 has digits 12345 and exponent 3, so four digits go before the point; 100 has
            // the single digit 1 and is padded to 100.0.
            const auto int_len = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out.append(digits, 0, int_len);
                out += '.';
                out.append(digits, int_len);
            }
        } else {
            out += "0.";
            // 0.00012 has digits 12 and exponent -4, so three zeros follow the point.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
        return;
    }
    // Outside that range the exponent has no plus sign or padding: 1e+20 becomes 1e20, and 1.5e-07
    // becomes 1.5e-7.
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += 'e';
    append_integer(out, exponent);
}

// Recurses once per nesting level without a limit of its own; only values from parse_json are
// known to be within MAX_JSON_DEPTH.
void append_wire(std::string& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: append_integer(out, value.get<std::int64_t>()); return;
    // Kept apart from the signed case so that values above the int64 maximum keep their digits.
    case Json::value_t::number_unsigned: append_integer(out, value.get<std::uint64_t>()); return;
    case Json::value_t::number_float: append_double(out, value.get<double>()); return;
    case Json::value_t::string: append_string(out, value.get_ref<const std::string&>()); return;
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json& element : value) {
            if (!first) out += ',';
            first = false;
            append_wire(out, element);
        }
        out += ']';
        return;
    }
    case Json::value_t::object: {
        // The object map is ordered by the keys' bytes, which is the wire order.
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ',';
            first = false;
            append_string(out, key);
            out += ':';
            append_wire(out, member);
        }
        out += '}';
        return;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded: out += "null"; return;
    }
}

std::string to_wire(const Json& value) {
    std::string out;
    append_wire(out, value);
    return out;
}

}  // namespace velto
