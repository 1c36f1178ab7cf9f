// The JSON tree's reader with the program's limits, and its compact wire
// form, written by hand so that every reply line is byte for byte the same.

#include "json/json.hpp"

#include "json/text_escape.hpp"
#include "platform/memory_budget.hpp"
#include "platform/simd.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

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
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
        case '"': in_string = true; break;
        case '[':
        case '{':
            if (++depth > MAX_JSON_DEPTH) return false;
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return true;
}

void append_string(std::string& out, std::string_view s) {
    out += '"';
    const char* p = s.data();
    const char* const end = p + s.size();
    for (;;) {
        const char* const escaped = find_escaped_byte(p, end);
        out.append(p, static_cast<std::size_t>(escaped - p));
        if (escaped == end) break;
        char escape[8];
        const char* const escape_end = write_escape(static_cast<unsigned char>(*escaped), escape);
        out.append(escape, static_cast<std::size_t>(escape_end - escape));
        p = escaped + 1;
    }
    out += '"';
}

// Appends in this file take a length, never a pointer pair: unoptimised,
// libstdc++ copies the whole text for each pointer-pair append, which made the
// fuzzing and sanitizer builds quadratic in the length of a reply.
template <class Integer>
void append_integer(std::string& out, Integer value) {
    std::array<char, 24> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    out.append(buf.data(), static_cast<std::size_t>(end - buf.data()));
}


// The tree's size counted from the reader's events, before any of it is
// built. Counting stops at the first value past the room.
class TreeCount final : public JsonEvents {
public:
    explicit TreeCount(std::size_t room) : left_(room) {}
    bool beyond() const noexcept { return beyond_; }

    bool null() override { return take(TREE_SLOT_BYTES); }
    bool boolean(bool) override { return take(TREE_SLOT_BYTES); }
    bool number_integer(number_integer_t) override { return take(TREE_SLOT_BYTES); }
    bool number_unsigned(number_unsigned_t) override { return take(TREE_SLOT_BYTES); }
    bool number_float(number_float_t, const string_t&) override { return take(TREE_SLOT_BYTES); }
    bool string(string_t& text) override { return take(TREE_SLOT_BYTES + TREE_STRING_BYTES + text.size()); }
    bool binary(binary_t&) override { return take(TREE_SLOT_BYTES); }
    bool start_object(std::size_t) override { return take(TREE_SLOT_BYTES + TREE_CONTAINER_BYTES); }
    bool start_array(std::size_t) override { return take(TREE_SLOT_BYTES + TREE_CONTAINER_BYTES); }
    bool key(string_t& key) override { return take(TREE_MEMBER_BYTES + key.size()); }
    bool end_object() override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool take(std::size_t bytes) noexcept {
        beyond_ = bytes > left_;
        if (!beyond_) left_ -= bytes;
        return !beyond_;
    }

    std::size_t left_;
    bool beyond_ = false;
};

// The tree is counted first and built only when it fits, so a text that
// does not is refused in time that grows with its length, and builds
// nothing. (Counting in the library's callback instead would have it search
// an array for a dropped value each time one of its objects ends.)
Json parse_counted(std::string_view text, std::size_t most_bytes) {
    // The reader copies a string as it reads it, in room that doubles as it grows.
    if (text.size() >= most_bytes / 2) throw std::bad_alloc();
    TreeCount count(most_bytes - 2 * text.size());
    const bool valid = Json::sax_parse(text.begin(), text.end(), &count);
    if (count.beyond()) throw std::bad_alloc();
    if (!valid) return Json(Json::value_t::discarded);
    return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace

std::optional<Json> parse_json(std::string_view text) { return parse_json_within(text, memory_shares().message_tree); }

bool scan_json(std::string_view text, JsonEvents& events) {
    return within_reader_limits(text) && Json::sax_parse(text.begin(), text.end(), &events);
}

std::string wire_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_string(out, text);
    return out;
}

std::optional<Json> parse_json_within(std::string_view text, std::size_t most_bytes) {
    if (!within_reader_limits(text)) return std::nullopt;
    Json value = text.size() <= most_bytes / TREE_MOST_BYTES_PER_TEXT_BYTE
                     ? Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false)
                     : parse_counted(text, most_bytes);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

char* write_double(double value, char* out) noexcept {
    if (!std::isfinite(value)) {  // the reader never yields these; the writer stays total
        std::memcpy(out, "null", 4);
        return out + 4;
    }
    // Shortest round-trip digits in scientific form, e.g. "-1.2345e+20".
    std::array<char, 40> sci{};
    const char* const sci_end = std::to_chars(sci.data(), sci.data() + sci.size(), value, std::chars_format::scientific).ptr;
    const char* const e_pos = std::find(static_cast<const char*>(sci.data()), sci_end, 'e');
    std::array<char, 17> digits{};
    std::size_t digit_count = 0;
    for (const char* c = sci.data(); c != e_pos; ++c)
        if (*c >= '0' && *c <= '9') digits[digit_count++] = *c;
    int exponent = 0;
    std::from_chars(e_pos + (e_pos[1] == '+' ? 2 : 1), sci_end, exponent);
    const auto put = [&out](const char* from, std::size_t n) {
        std::memcpy(out, from, n);
        out += n;
    };
    const auto fill = [&out](char c, std::size_t n) {
        std::memset(out, c, n);
        out += n;
    };

    if (std::signbit(value)) *out++ = '-';
    const double magnitude = std::fabs(value);
    if (magnitude == 0.0) {
        put("0.0", 3);
    } else if (magnitude >= 1e-5 && magnitude < 1e16) {
        if (exponent >= 0) {
            const auto int_len = static_cast<std::size_t>(exponent) + 1;
            if (digit_count <= int_len) {
                put(digits.data(), digit_count);
                fill('0', int_len - digit_count);
                put(".0", 2);
            } else {
                put(digits.data(), int_len);
                *out++ = '.';
                put(digits.data() + int_len, digit_count - int_len);
            }
        } else {
            put("0.", 2);
            fill('0', static_cast<std::size_t>(-exponent - 1));
            put(digits.data(), digit_count);
        }
    } else {
        *out++ = digits[0];
        if (digit_count > 1) {
            *out++ = '.';
            put(digits.data() + 1, digit_count - 1);
        }
        *out++ = 'e';
        out = std::to_chars(out, out + 8, exponent).ptr;
    }
    return out;
}

void append_double(std::string& out, double value) {
    char text[MAX_DOUBLE_TEXT];
    out.append(text, static_cast<std::size_t>(write_double(value, text) - text));
}

namespace {

// Writes `value`. A mutable `Value` is used up on the way: each string and
// pre-rendered text is released as soon as it has been written.
template <class Value>
void write_value(std::string& out, Value& value) {
    constexpr bool consume = !std::is_const_v<Value>;
    switch (value.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += value.template get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: append_integer(out, value.template get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: append_integer(out, value.template get<std::uint64_t>()); return;
    case Json::value_t::number_float: append_double(out, value.template get<double>()); return;
    case Json::value_t::string:
        append_string(out, value.template get_ref<const std::string&>());
        if constexpr (consume) value = nullptr;
        return;
    case Json::value_t::binary: {
        const auto& bytes = value.get_binary();
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if constexpr (consume) value = nullptr;
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (auto& element : value) {
            if (!first) out += ',';
            first = false;
            write_value(out, element);
        }
        out += ']';
        return;
    }
    case Json::value_t::object: {
        // The object map is ordered by the keys' bytes, which is the wire order.
        using Object = std::conditional_t<consume, Json::object_t, const Json::object_t>;
        out += '{';
        bool first = true;
        for (auto& [key, member] : value.template get_ref<Object&>()) {
            if (!first) out += ',';
            first = false;
            append_string(out, key);
            out += ':';
            write_value(out, member);
        }
        out += '}';
        return;
    }
    case Json::value_t::discarded: out += "null"; return;
    }
}

}  // namespace

void append_wire(std::string& out, const Json& value) { write_value(out, value); }

std::string to_wire(const Json& value) {
    std::string out;
    write_value(out, value);
    return out;
}

std::string to_wire(Json&& value) {
    std::string out;
    write_value(out, value);
    return out;
}

Json prerendered(std::string_view wire) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(wire.data());
    return Json::binary(std::vector<std::uint8_t>(first, first + wire.size()));
}

}  // namespace velto
