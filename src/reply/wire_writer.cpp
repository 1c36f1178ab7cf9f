// The wire form written from a tape: strings and integers copied from the
// body, objects in the member order the reader worked out.

#include "reply/wire_writer.hpp"

#include "json/json.hpp"
#include "json/text_escape.hpp"
#include "json/utf8.hpp"

#include <bit>
#include <cstring>

namespace velto {
namespace {

// The cursor goes from call to call in a register rather than living in
// the ChunkedOutput: the bytes written may alias it, so moving it there
// would store and load it again for every string.
class WireWriter {
public:
    WireWriter(ChunkedOutput& out, const JsonTape& tape)
        : out_(out), tape_(tape), text_(tape.text().data()), text_size_(tape.text().size()) {}

    void write() noexcept {
        char* const at = out_.room(ChunkedOutput::MAX_ROOM);
        room_end_ = out_.room_end();
        out_.advance_to(value(0, at).cursor);
    }

private:
    // Where writing goes on: the next index on the tape, and the cursor.
    struct Written {
        std::size_t next;
        char* cursor;
    };

    // At least `bytes` (at most MAX_ROOM) of room at the returned cursor.
    char* room(char* at, std::size_t bytes) noexcept {
        if (static_cast<std::size_t>(room_end_ - at) >= bytes) [[likely]] return at;
        out_.advance_to(at);
        return fresh_room(bytes);
    }

    char* fresh_room(std::size_t bytes) noexcept {
        char* const at = out_.room(bytes);
        room_end_ = out_.room_end();
        return at;
    }

    char* put(char* at, char c) noexcept {
        at = room(at, 1);
        *at = c;
        return at + 1;
    }

    char* append(char* at, std::string_view bytes) noexcept {
        if (bytes.size() <= ChunkedOutput::MAX_ROOM) {
            at = room(at, bytes.size());
            std::memcpy(at, bytes.data(), bytes.size());
            return at + bytes.size();
        }
        out_.advance_to(at);
        out_.append(bytes);
        return fresh_room(0);
    }

    // Writes the value at `index`.
    Written value(std::size_t index, char* at) noexcept {
        const std::uint64_t word = tape_.word(index);
        switch (JsonTape::tag(word)) {
        case TapeTag::Null: return {index + 1, append(at, "null")};
        case TapeTag::True: return {index + 1, append(at, "true")};
        case TapeTag::False: return {index + 1, append(at, "false")};
        case TapeTag::NegativeZero: return {index + 1, put(at, '0')};
        case TapeTag::Double: {
            const auto number = std::bit_cast<double>(tape_.word(index + 1));
            return {index + 2, write_double(number, room(at, MAX_DOUBLE_TEXT))};
        }
        case TapeTag::Integer:
        case TapeTag::String:
        case TapeTag::EscapedString: return string_or_integer(index, at);
        case TapeTag::ArrayStart: return array(index, at);
        case TapeTag::ObjectStart: return object(index, at);
        case TapeTag::ObjectReordered: return reordered_object(index, at);
        case TapeTag::ArrayEnd:
        case TapeTag::ObjectEnd: break;  // never where a value starts
        }
        return {index + 1, at};
    }

    Written string_or_integer(std::size_t index, char* at) noexcept {
        const TextSpan span = tape_.span(index);
        at = JsonTape::tag(tape_.word(index)) == TapeTag::EscapedString ? escaped_string(span, at) : copy(span, at);
        return {index + tape_.span_words(index), at};
    }

    // Most strings and integers are short, and hashes and signatures not
    // much longer: 16-byte copies do, where the text goes on far enough to
    // read them whole, with no call to memcpy.
    char* copy(TextSpan span, char* at) noexcept {
        if (span.length > ChunkedOutput::MAX_ROOM || !blocks_within_text(span))
            return append(at, {text_ + span.offset, span.length});
        return copy_blocks(span, room(at, ChunkedOutput::MAX_ROOM));
    }

    // A key and its value apart in the text, as after ": ": both, and the
    // colon between, in one stretch of room where they fit.
    char* copy_member(TextSpan key, TextSpan plain, char* at) noexcept {
        if (key.length + 1 + blocks(plain) * 16 > ChunkedOutput::MAX_ROOM || !blocks_within_text(plain))
            return copy(plain, put(copy(key, at), ':'));
        at = copy_blocks(key, room(at, ChunkedOutput::MAX_ROOM));  // the key's blocks end before the value's
        *at++ = ':';
        return copy_blocks(plain, at);
    }

    static std::size_t blocks(TextSpan span) noexcept { return (span.length + 15) / 16; }
    bool blocks_within_text(TextSpan span) const noexcept { return span.offset + blocks(span) * 16 <= text_size_; }

    // Copies the span in whole blocks, writing up to 15 bytes past its end;
    // returns where the span ends at `to`.
    char* copy_blocks(TextSpan span, char* to) const noexcept {
        const char* const from = text_ + span.offset;
        for (std::size_t i = 0; i < blocks(span); ++i) std::memcpy(to + 16 * i, from + 16 * i, 16);
        return to + span.length;
    }

    // Each escape is spelled the writer's way: \/ and \u escapes of printable
    // characters become the characters themselves, those below U+0020 take
    // the short or the \u00xx form.
    char* escaped_string(TextSpan span, char* at) noexcept {
        const char* p = text_ + span.offset + 1;
        const char* const end = text_ + span.offset + span.length - 1;
        at = put(at, '"');
        while (p != end) {
            const char* backslash = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)));
            if (backslash == nullptr) backslash = end;
            at = append(at, {p, static_cast<std::size_t>(backslash - p)});
            p = backslash;
            if (p == end) break;
            const char32_t c = decode_escape(p);
            at = room(at, 8);
            const bool escaped = c < 0x80 && is_escaped_byte(static_cast<unsigned char>(c));
            at = escaped ? write_escape(static_cast<unsigned char>(c), at) : write_utf8(c, at);
        }
        return put(at, '"');
    }

    // A member from its key at `index`; returns the index after its value.
    Written member(std::size_t index, char* at) noexcept {
        // Most members are a key and a string or integer. In compact text
        // they stand as the wire form has them, the colon between: one copy.
        if (is_plain(index) && is_plain(index + 1)) {
            const TextSpan key = tape_.span(index);
            const TextSpan plain = tape_.span(index + 1);
            if (key.offset + key.length + 1 == plain.offset)
                return {index + 2, copy({key.offset, key.length + 1 + plain.length}, at)};
            return {index + 2, copy_member(key, plain, at)};
        }
        const Written key = string_or_integer(index, at);
        return value(key.next, put(key.cursor, ':'));
    }

    // A string without escapes or an integer, in one word.
    bool is_plain(std::size_t index) const noexcept {
        const TapeTag tag = JsonTape::tag(tape_.word(index));
        return (tag == TapeTag::String || tag == TapeTag::Integer) && tape_.span_words(index) == 1;
    }

    Written array(std::size_t index, char* at) noexcept {
        const auto item = [this](std::size_t i, char* cursor) { return value(i, cursor); };
        return in_tape_order(index, at, '[', ']', TapeTag::ArrayEnd, item);
    }

    Written object(std::size_t index, char* at) noexcept {
        const auto item = [this](std::size_t i, char* cursor) { return member(i, cursor); };
        return in_tape_order(index, at, '{', '}', TapeTag::ObjectEnd, item);
    }

    // The items of the array or object at `index` as they stand on the tape.
    template <class WriteItem>
    Written in_tape_order(std::size_t index, char* at, char open, char close, TapeTag end,
                          WriteItem write_item) noexcept {
        at = put(at, open);
        std::size_t i = index + 1;
        for (bool first = true; JsonTape::tag(tape_.word(i)) != end; first = false) {
            if (!first) at = put(at, ',');
            const Written item = write_item(i, at);
            i = item.next;
            at = item.cursor;
        }
        return {i + 1, put(at, close)};
    }

    Written reordered_object(std::size_t index, char* at) noexcept {
        const std::size_t end = JsonTape::payload(tape_.word(index));
        const std::size_t order = JsonTape::payload(tape_.word(end));
        const std::uint64_t count = tape_.member_order(order);
        at = put(at, '{');
        for (std::uint64_t k = 0; k < count; ++k) {
            if (k != 0) at = put(at, ',');
            at = member(index + tape_.member_order(order + 1 + k), at).cursor;
        }
        return {end + 1, put(at, '}')};
    }

    ChunkedOutput& out_;
    const JsonTape& tape_;
    const char* const text_;
    const std::size_t text_size_;
    char* room_end_ = nullptr;  // of the buffer being filled
};

}  // namespace

void write_wire(ChunkedOutput& out, const JsonTape& tape) noexcept {
    if (tape.verbatim()) out.pass_on(tape.text());
    else WireWriter(out, tape).write();
}

}  // namespace velto
