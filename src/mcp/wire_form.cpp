#include "mcp/wire_form.hpp"

#include "mcp/json.hpp"
#include "mcp/utf8.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace velto {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) noexcept { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// Integers keep their text only in the reader's 64-bit range, and "-0" is written "0".
bool is_wire_integer(std::string_view token) {
    if (token == "-0") return false;
    const char* end = token.data() + token.size();
    if (token.front() == '-') {
        std::int64_t value = 0;
        const auto [ptr, ec] = std::from_chars(token.data(), end, value);
        return ec == std::errc{} && ptr == end;
    }
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(token.data(), end, value);
    return ec == std::errc{} && ptr == end;
}

// Other numbers are in wire form when the writer would spell their double the same way.
bool is_wire_double(std::string_view token) {
    double value = 0;
    const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc{} || ptr != token.data() + token.size()) return false;
    std::string written;
    append_double(written, value);
    return written == token;
}

// The writer's escapes: \" \\ \b \f \n \r \t, and \u00XX (lower-case hex)
// for the other characters below U+0020.
std::size_t wire_escape_length(std::string_view rest) {
    if (rest.size() < 2) return 0;
    switch (rest[1]) {
    case '"': case '\\': case 'b': case 'f': case 'n': case 'r': case 't': return 2;
    case 'u': break;
    default: return 0;
    }
    const bool below_space = rest.size() >= 6 && rest.substr(2, 2) == "00" && (rest[4] == '0' || rest[4] == '1');
    if (!below_space || !is_lower_hex(rest[5])) return 0;
    const int code = (rest[4] - '0') * 16 + (is_digit(rest[5]) ? rest[5] - '0' : rest[5] - 'a' + 10);
    const bool has_short_form = code == '\b' || code == '\t' || code == '\n' || code == '\f' || code == '\r';
    return has_short_form ? 0 : 6;
}

// A recursive descent over the wire grammar: JSON without white space, with
// object keys in strictly ascending byte order (so no repeats), canonical
// escapes and numbers, and the reader's depth limit.
class WireFormScanner {
public:
    explicit WireFormScanner(std::string_view text) : text_(text) {}

    bool scan() { return value(0) && pos_ == text_.size(); }

private:
    char peek() const noexcept { return pos_ < text_.size() ? text_[pos_] : '\0'; }

    bool take(char c) noexcept {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }

    bool value(std::size_t depth) {
        switch (peek()) {
        case '{': return object(depth + 1);
        case '[': return array(depth + 1);
        case '"': return string().has_value();
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: return number();
        }
    }

    bool object(std::size_t depth) {
        if (depth > MAX_JSON_DEPTH) return false;
        ++pos_;
        if (take('}')) return true;
        std::string_view previous_key;
        for (bool first = true;; first = false) {
            const std::optional<std::string_view> key = string();
            // An escaped key's bytes are not its characters, so its order is not checked here.
            if (!key || key->find('\\') != std::string_view::npos) return false;
            if (!first && !(previous_key < *key)) return false;
            previous_key = *key;
            if (!take(':') || !value(depth)) return false;
            if (take('}')) return true;
            if (!take(',')) return false;
        }
    }

    bool array(std::size_t depth) {
        if (depth > MAX_JSON_DEPTH) return false;
        ++pos_;
        if (take(']')) return true;
        for (;;) {
            if (!value(depth)) return false;
            if (take(']')) return true;
            if (!take(',')) return false;
        }
    }

    // The raw text between the quotes.
    std::optional<std::string_view> string() {
        if (!take('"')) return std::nullopt;
        const std::size_t start = pos_;
        for (;;) {
            pos_ += unescaped_run(text_.substr(pos_));
            if (pos_ == text_.size() || static_cast<unsigned char>(text_[pos_]) < 0x20) return std::nullopt;
            if (text_[pos_] == '"') {
                const std::string_view raw = text_.substr(start, pos_ - start);
                ++pos_;
                return raw;
            }
            const std::size_t length = wire_escape_length(text_.substr(pos_));  // at a backslash
            if (length == 0) return std::nullopt;
            pos_ += length;
        }
    }

    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    bool digits() {
        const std::size_t start = pos_;
        while (is_digit(peek())) ++pos_;
        return pos_ > start;
    }

    bool number() {
        const std::size_t start = pos_;
        take('-');
        if (!take('0') && !(peek() >= '1' && peek() <= '9' && digits())) return false;
        bool integral = true;
        if (take('.')) {
            if (!digits()) return false;
            integral = false;
        }
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            if (!digits()) return false;
            integral = false;
        }
        const std::string_view token = text_.substr(start, pos_ - start);
        return integral ? is_wire_integer(token) : is_wire_double(token);
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

bool is_json_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool is_wire_form(std::string_view text) {
    // Outside strings the grammar allows only ASCII, so this checks the strings' UTF-8.
    return is_valid_utf8(text) && WireFormScanner(text).scan();
}

std::string_view trim_json_space(std::string_view text) noexcept {
    while (!text.empty() && is_json_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_json_space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace velto
