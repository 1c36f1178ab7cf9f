// The tape reader: one recursive descent over a node body, asking for more
// of the body where it meets the end of what has arrived.

#include "json/json_tape.hpp"

#include "json/limits.hpp"
#include "json/utf8.hpp"
#include "platform/simd.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <span>
#include <vector>

namespace velto {
namespace {

constexpr std::uint64_t make_word(TapeTag tag, std::uint64_t payload = 0) noexcept {
    return (static_cast<std::uint64_t>(tag) << JsonTape::TAG_SHIFT) | payload;
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the four hexadecimal digits at `p`, or none. Stops at the
// first non-digit, so it never reads past the text's terminating NUL.
std::optional<char32_t> hex4(const char* p) noexcept {
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_value(p[i]);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
}

bool is_high_surrogate(char32_t c) noexcept { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) noexcept { return c >= 0xDC00 && c <= 0xDFFF; }

// A key's bytes as they are meant: the text between its quotes with the
// escapes decoded. Only keys with escapes need this, and only to be sorted.
void decode_key(std::string_view raw, std::string& out) {
    const char* p = raw.data();
    const char* const end = p + raw.size();
    while (p != end) {
        const char* backslash = std::find(p, end, '\\');
        out.append(p, static_cast<std::size_t>(backslash - p));
        p = backslash;
        if (p == end) break;
        char bytes[4];
        out.append(bytes, static_cast<std::size_t>(write_utf8(decode_escape(p), bytes) - bytes));
    }
}

// Whether `a` sorts strictly before `b` by their bytes. Keys mostly differ
// in their first byte, which spares the call to memcmp.
bool ascending(std::string_view a, std::string_view b) noexcept {
    if (!a.empty() && !b.empty() && a[0] != b[0])
        return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
    return a < b;
}

// One member of an object being put into wire order.
struct Member {
    std::string_view key;  // its bytes as meant
    std::uint64_t key_index;
    std::size_t position;  // among the object's members as written
};

// The reader: a recursive descent over the text, writing the tape as it
// goes. Every value starts with its first byte at p_; a byte that fits no
// rule, a NUL inside the text included, ends the reading with nothing. The
// NUL after the bytes that have arrived is where the reader asks for more
// (more_at): wherever a byte decides what comes next, that NUL is checked
// for before the byte is taken as the end of a token or as a fault.
class TapeReader {
public:
    TapeReader(ArrivingText& text, TapeRoom room)
        : text_(text),
          begin_(text.arrived().data()),
          p_(begin_),
          end_(begin_ + text.arrived().size()),
          words_room_(room.words_bytes, SMALL_PAGED_BYTES),
          words_(reinterpret_cast<std::uint64_t*>(words_room_.data())),
          order_room_(room.order_bytes, SMALL_PAGED_BYTES),
          order_(reinterpret_cast<std::uint64_t*>(order_room_.data())) {
        check_length(text.arrived().size());
        make_room(text.arrived().size());
    }

    // Where the value at the start of the text ends, or nothing.
    std::optional<std::size_t> first_value() {
        while (end_ - begin_ < 3 && more_at(end_)) {}
        if (std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)).starts_with("\xEF\xBB\xBF")) return {};
        skip_space();
        if (!value(0)) return {};
        return static_cast<std::size_t>(p_ - begin_);
    }

    std::size_t words_used() const noexcept { return n_; }
    std::size_t order_used() const noexcept { return order_n_; }
    bool verbatim() const noexcept { return verbatim_; }
    ReservedBytes take_words() noexcept { return std::move(words_room_); }
    ReservedBytes take_order() noexcept { return std::move(order_room_); }

private:
    // More text when `p` is where the arrived bytes end, or false at a NUL
    // inside the text and at the end of it.
    bool more_at(const char* p) {
        if (p != end_) return false;
        return pull_more();
    }

    [[gnu::noinline]] bool pull_more() {
        if (!text_.more()) return false;
        const std::string_view arrived = text_.arrived();
        if (arrived.data() != begin_) throw std::logic_error("an arriving text that moved");
        check_length(arrived.size());
        end_ = begin_ + arrived.size();
        make_room(arrived.size());
        return true;
    }

    static void check_length(std::size_t bytes) {
        if (bytes >= JsonTape::MAX_TEXT_BYTES) throw std::length_error("a node body beyond 64 GiB");
    }

    // The tape of a body of a megabyte (at most 0.4 MB) stays on small
    // pages; a larger one goes on to huge pages, as curl's output does.
    static constexpr std::size_t SMALL_PAGED_BYTES = 512 * 1024;

public:
    // Bounds that no text can exceed: every word stands for at least one byte
    // of text, and a reordered object of n members (at least 2, each of at
    // least 4 bytes with its separator) takes n + 2 words of member order.
    static std::size_t most_words(std::size_t text_bytes) noexcept { return text_bytes + 2; }
    static std::size_t most_order(std::size_t text_bytes) noexcept { return text_bytes / 2 + 2; }

private:
    // Each time more text has arrived, room is made for the most its bytes not
    // yet read can take, so the reader never checks for room while it reads.
    // Still to be written besides: the words of the value being read (two at
    // most), and the member order of the objects still open. The room is
    // reserved once and never moves; it is made usable fourfold as needed.
    void make_room(std::size_t text_bytes) {
        const auto unread = static_cast<std::size_t>(begin_ + text_bytes - p_);
        grow(words_room_, n_ + 2 + most_words(unread));
        grow(order_room_, order_n_ + members_.size() + MAX_JSON_DEPTH + most_order(unread));
    }

    static void grow(ReservedBytes& room, std::size_t words) {
        const std::size_t bytes = words * sizeof(std::uint64_t);
        if (bytes <= room.usable()) return;
        if (bytes > room.reserved()) throw std::bad_alloc();  // a tape larger than its room may be
        room.make_usable(std::min(std::max(bytes, 4 * room.usable()), room.reserved()));
    }

    void skip_space() {
        for (;;) {
            skip_arrived_space();
            if (!more_at(p_)) return;
        }
    }

    // Compact text has none; indented text has runs, taken sixteen bytes at a time.
    void skip_arrived_space() noexcept {
        if (!is_json_space(*p_)) return;
        verbatim_ = false;
        if (!is_json_space(*++p_)) return;  // one space, as after ", " and ": "
        p_ = skip_json_space(p_ + 1, end_);
    }

    bool value(std::size_t depth) {
        switch (*p_) {
        case '"': return string(nullptr);
        case '{': return object(depth + 1);
        case '[': return array(depth + 1);
        case 't': return literal("true", TapeTag::True);
        case 'f': return literal("false", TapeTag::False);
        case 'n': return literal("null", TapeTag::Null);
        default: return number();
        }
    }

    bool literal(std::string_view word, TapeTag tag) {
        for (const char c : word) {  // byte by byte, so a short text stops at its NUL
            if (*p_ != c && !(more_at(p_) && *p_ == c)) return false;
            ++p_;
        }
        words_[n_++] = make_word(tag);
        return true;
    }

    void push_span(TapeTag tag, const char* start, std::size_t length) noexcept {
        const auto offset = static_cast<std::uint64_t>(start - begin_) << JsonTape::SPAN_OFFSET_SHIFT;
        if (length < JsonTape::LONG_SPAN) {
            words_[n_++] = make_word(tag, offset | length);
            return;
        }
        words_[n_++] = make_word(tag, offset | JsonTape::LONG_SPAN);
        words_[n_++] = length;
    }

    // A string from its opening quote. A key's text between the quotes goes
    // to `key`, with whether it holds an escape.
    struct KeyText {
        std::string_view raw;
        bool escaped;
    };
    bool string(KeyText* key) {
        const char* start = p_++;
        bool escaped = false;
        for (;;) {
            p_ = find_escaped_byte(p_, end_);
            if (*p_ == '"') break;
            if (more_at(p_)) continue;
            if (*p_ != '\\' || !escape()) return false;  // a control byte, or the end
            escaped = true;
        }
        ++p_;
        const auto length = static_cast<std::size_t>(p_ - start);
        if (escaped) verbatim_ = false;
        push_span(escaped ? TapeTag::EscapedString : TapeTag::String, start, length);
        if (key != nullptr) *key = {std::string_view(start + 1, length - 2), escaped};
        return true;
    }

    // One escape, from its backslash. A \u escape of a surrogate must be one
    // half of a pair, high then low.
    bool escape() {
        while (end_ - p_ < 12 && more_at(end_)) {}  // the longest escape, a surrogate pair
        switch (p_[1]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': p_ += 2; return true;
        case 'u': break;
        default: return false;
        }
        const std::optional<char32_t> code = hex4(p_ + 2);
        if (!code || is_low_surrogate(*code)) return false;
        if (!is_high_surrogate(*code)) {
            p_ += 6;
            return true;
        }
        if (p_[6] != '\\' || p_[7] != 'u') return false;
        const std::optional<char32_t> low = hex4(p_ + 8);
        if (!low || !is_low_surrogate(*low)) return false;
        p_ += 12;
        return true;
    }

    void skip_digits() noexcept {
        while (is_digit(*p_)) ++p_;
    }

    // A number ends at the first byte that cannot go on with it: when that
    // is the end of what has arrived, it is read again once more is in.
    bool number() {
        const char* start = p_;
        NumberKind kind = scan_number();
        while (more_at(p_)) {
            p_ = start;
            kind = scan_number();
        }
        if (kind == NumberKind::None) return false;
        const std::string_view token(start, static_cast<std::size_t>(p_ - start));
        const bool negative = *start == '-';
        if (kind == NumberKind::Integral && fits_64_bits(token, negative)) {
            if (token != "-0") {
                push_span(TapeTag::Integer, start, token.size());
                return true;
            }
            words_[n_++] = make_word(TapeTag::NegativeZero);
            verbatim_ = false;
            return true;
        }
        verbatim_ = false;
        return push_double(token);
    }

    enum class NumberKind { None, Integral, Fractional };

    // Moves past the number at p_, stopping at the first byte that does not fit.
    NumberKind scan_number() noexcept {
        if (*p_ == '-') ++p_;
        if (*p_ == '0') ++p_;
        else if (*p_ >= '1' && *p_ <= '9') skip_digits();
        else return NumberKind::None;
        NumberKind kind = NumberKind::Integral;
        if (*p_ == '.') {
            ++p_;
            if (!is_digit(*p_)) return NumberKind::None;
            skip_digits();
            kind = NumberKind::Fractional;
        }
        if (*p_ == 'e' || *p_ == 'E') {
            ++p_;
            if (*p_ == '+' || *p_ == '-') ++p_;
            if (!is_digit(*p_)) return NumberKind::None;
            skip_digits();
            kind = NumberKind::Fractional;
        }
        return kind;
    }

    // The reader keeps integers as such while they fit its 64 bits: signed
    // when negative, unsigned otherwise. Larger ones become doubles.
    static bool fits_64_bits(std::string_view token, bool negative) noexcept {
        if (token.size() - (negative ? 1 : 0) <= 18) return true;
        const char* end = token.data() + token.size();
        if (negative) {
            std::int64_t value = 0;
            return std::from_chars(token.data(), end, value).ec == std::errc{};
        }
        std::uint64_t value = 0;
        return std::from_chars(token.data(), end, value).ec == std::errc{};
    }

    // As the reader converts it: the nearest double, where one beyond the
    // largest finite double refuses the whole text and a tiny one is zero.
    bool push_double(std::string_view token) {
        const double value = nearest_double(token);
        if (!std::isfinite(value)) return false;
        words_[n_++] = make_word(TapeTag::Double);
        words_[n_++] = std::bit_cast<std::uint64_t>(value);
        return true;
    }

    // The nearest double to a number token: infinite above the largest finite
    // double, subnormal or zero below the smallest normal one.
    static double nearest_double(std::string_view token) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
        double value = 0;
        if (std::from_chars(token.data(), token.data() + token.size(), value).ec == std::errc{}) return value;
        // Out of range: from_chars leaves the value unset, strtod rounds it.
#endif
        // libc++ before 20 has no from_chars for double. strtod rounds as
        // correctly; it reads the C locale's decimal point, and the program
        // never calls setlocale.
        return std::strtod(std::string(token).c_str(), nullptr);
    }

    bool array(std::size_t depth) {
        if (depth > MAX_JSON_DEPTH) return false;
        const std::size_t start = n_++;
        ++p_;
        skip_space();
        if (*p_ != ']') {
            for (;;) {
                if (!value(depth)) return false;
                skip_space();
                if (*p_ == ']') break;
                if (*p_ != ',') return false;
                ++p_;
                skip_space();
            }
        }
        ++p_;
        words_[start] = make_word(TapeTag::ArrayStart, n_);
        words_[n_++] = make_word(TapeTag::ArrayEnd);
        return true;
    }

    bool object(std::size_t depth) {
        if (depth > MAX_JSON_DEPTH) return false;
        const std::size_t start = n_++;
        ++p_;
        skip_space();
        bool in_wire_order = true;
        const std::size_t members_from = members_.size();  // nested objects stack theirs above
        if (*p_ != '}') {
            KeyText previous{};
            for (bool first = true;; first = false) {
                if (*p_ != '"') return false;
                KeyText key{};
                const std::size_t key_index = n_;
                if (!string(&key)) return false;
                members_.push_back({key.raw, key_index, members_.size() - members_from});
                // Escaped keys are compared by what they mean, which the sort below works out.
                if (in_wire_order && !first && (key.escaped || previous.escaped || !ascending(previous.raw, key.raw)))
                    in_wire_order = false;
                previous = key;
                skip_space();
                if (*p_ != ':') return false;
                ++p_;
                skip_space();
                if (!value(depth)) return false;
                skip_space();
                if (*p_ == '}') break;
                if (*p_ != ',') return false;
                ++p_;
                skip_space();
            }
        }
        ++p_;
        const std::size_t end = n_++;
        const std::span<const Member> members(members_.data() + members_from, members_.size() - members_from);
        words_[end] = make_word(TapeTag::ObjectEnd, in_wire_order ? 0 : put_in_wire_order(members, start));
        words_[start] = make_word(in_wire_order ? TapeTag::ObjectStart : TapeTag::ObjectReordered, end);
        members_.resize(members_from);
        return true;
    }

    // Stable, so that of repeated keys the last stays last. Most objects have
    // a few members, which an insertion sort orders without allocating.
    static void sort_members(std::vector<Member>& members) {
        const auto before = [](const Member& a, const Member& b) { return ascending(a.key, b.key); };
        if (members.size() > 32) {
            std::stable_sort(members.begin(), members.end(), before);
            return;
        }
        for (std::size_t i = 1; i < members.size(); ++i) {
            const Member member = members[i];
            std::size_t j = i;
            for (; j > 0 && before(member, members[j - 1]); --j) members[j] = members[j - 1];
            members[j] = member;
        }
    }

    // The member order of the object at `start` with these members: sorted
    // by key bytes, and of repeated keys only the last, as the tree keeps
    // them. Returns where it starts.
    std::uint64_t put_in_wire_order(std::span<const Member> members, std::size_t start) {
        verbatim_ = false;
        if (!same_keys_as_last(members)) work_out_order(members);
        const std::size_t at = order_n_;
        order_[order_n_++] = last_order_.size();
        for (const std::size_t position : last_order_) order_[order_n_++] = members[position].key_index - start;
        return at;
    }

    // The objects of an array mostly have the same keys in the same order:
    // then the order worked out for the last one holds for this one too.
    bool same_keys_as_last(std::span<const Member> members) const noexcept {
        if (members.size() != last_keys_.size()) return false;
        for (std::size_t i = 0; i < members.size(); ++i)
            if (members[i].key != last_keys_[i]) return false;
        return true;
    }

    // Sorts the members by their keys' bytes and keeps, of repeated keys,
    // only the last, as the tree does; remembers the result by position.
    void work_out_order(std::span<const Member> members) {
        last_keys_.clear();
        for (const Member& member : members) last_keys_.push_back(member.key);
        decoded_keys_.clear();
        std::size_t escaped_bytes = 0;
        for (const Member& member : members)
            if (JsonTape::tag(words_[member.key_index]) == TapeTag::EscapedString) escaped_bytes += member.key.size();
        decoded_keys_.reserve(escaped_bytes);  // decoding is never longer; views into it stay valid
        std::vector<Member> sorted(members.begin(), members.end());
        for (Member& member : sorted) {
            if (JsonTape::tag(words_[member.key_index]) != TapeTag::EscapedString) continue;
            const std::size_t from = decoded_keys_.size();
            decode_key(member.key, decoded_keys_);
            member.key = std::string_view(decoded_keys_).substr(from);
        }
        sort_members(sorted);
        last_order_.clear();
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            if (i + 1 < sorted.size() && sorted[i + 1].key == sorted[i].key) continue;  // a later one wins
            last_order_.push_back(sorted[i].position);
        }
    }

    ArrivingText& text_;
    const char* const begin_;
    const char* p_;
    const char* end_;  // of the bytes that have arrived
    ReservedBytes words_room_;
    std::uint64_t* const words_;
    std::size_t n_ = 0;
    ReservedBytes order_room_;
    std::uint64_t* const order_;
    std::size_t order_n_ = 0;
    bool verbatim_ = true;  // until something is met that the writer spells otherwise
    std::vector<Member> members_;  // of the objects being read, innermost last
    std::string decoded_keys_;
    std::vector<std::string_view> last_keys_;  // of the last reordered object, as written
    std::vector<std::size_t> last_order_;      // its member positions in wire order
};

}  // namespace

char32_t decode_escape(const char*& p) noexcept {
    const char kind = p[1];
    p += 2;
    switch (kind) {
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'u': break;
    default: return static_cast<unsigned char>(kind);  // \" \\ \/
    }
    // The reader accepted the escape: its digits are there.
    char32_t code = *hex4(p);
    p += 4;
    if (is_high_surrogate(code)) {
        code = 0x10000 + ((code - 0xD800) << 10) + (*hex4(p + 2) - 0xDC00);
        p += 6;
    }
    return code;
}

namespace {

// A text that has all arrived.
class WholeText final : public ArrivingText {
public:
    explicit WholeText(std::string_view text) : text_(text) {}
    std::string_view arrived() const noexcept override { return text_; }
    std::size_t most_bytes() const noexcept override { return text_.size(); }
    bool more() override { return false; }

private:
    std::string_view text_;
};

}  // namespace

std::optional<JsonTape> JsonTape::read(const std::string& text) {
    WholeText whole(text);
    std::optional<JsonTape> tape = read_first_value(whole);
    if (!tape) return std::nullopt;
    return std::move(*tape).of_whole(text);
}

std::optional<JsonTape> JsonTape::read_first_value(ArrivingText& text, std::optional<TapeRoom> room) {
    const std::size_t most = text.most_bytes();
    // Room for any text: the most its bytes take, and the slack make_room keeps.
    const TapeRoom any_text{(TapeReader::most_words(most) + 2) * sizeof(std::uint64_t),
                            (TapeReader::most_order(most) + MAX_JSON_DEPTH) * sizeof(std::uint64_t)};
    TapeReader reader(text, room.value_or(any_text));
    const std::optional<std::size_t> value_end = reader.first_value();
    if (!value_end) return std::nullopt;
    JsonTape tape(text.arrived().substr(0, *value_end), reader.take_words(), reader.take_order());
    tape.words_used_ = reader.words_used();
    tape.order_used_ = reader.order_used();
    tape.verbatim_ = reader.verbatim();
    return tape;
}

std::optional<JsonTape> JsonTape::of_whole(std::string_view text) && {
    if (text.data() != text_.data() || text.size() < text_.size()) return std::nullopt;
    if (!std::all_of(text.begin() + static_cast<std::ptrdiff_t>(text_.size()), text.end(), is_json_space)) return std::nullopt;
    if (text.size() != text_.size()) verbatim_ = false;  // white space after the value
    text_ = text;
    return std::move(*this);
}

}  // namespace velto
