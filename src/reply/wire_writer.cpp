// The wire form written from a tape: strings and integers copied from the
// body, objects in the member order the reader worked out.

#include "reply/wire_writer.hpp"

#include "json/json.hpp"
#include "json/text_escape.hpp"
#include "json/utf8.hpp"
#include "platform/simd.hpp"

#include <bit>
#include <cstring>

namespace velto {
namespace {

class WireWriter {
public:
    WireWriter(ChunkedOutput& out, const JsonTape& tape)
        : out_(out), tape_(tape), text_(tape.text().data()), text_size_(tape.text().size()) {}

    void write() noexcept { value(0); }

private:
    void put(char c) noexcept {
        char* const at = out_.room(1);
        *at = c;
        out_.advance_to(at + 1);
    }

    void append(std::string_view bytes) noexcept { out_.append(bytes); }

    // Writes the value at `index`; returns the index after it.
    std::size_t value(std::size_t index) noexcept {
        const std::uint64_t word = tape_.word(index);
        switch (JsonTape::tag(word)) {
        case TapeTag::Null: append("null"); return index + 1;
        case TapeTag::True: append("true"); return index + 1;
        case TapeTag::False: append("false"); return index + 1;
        case TapeTag::NegativeZero: put('0'); return index + 1;
        case TapeTag::Double: {
            const auto number = std::bit_cast<double>(tape_.word(index + 1));
            out_.advance_to(write_double(number, out_.room(MAX_DOUBLE_TEXT)));
            return index + 2;
        }
        case TapeTag::Integer:
        case TapeTag::String:
        case TapeTag::EscapedString: return string_or_integer(index);
        case TapeTag::ArrayStart: return array(index);
        case TapeTag::ObjectStart: return object(index);
        case TapeTag::ObjectReordered: return reordered_object(index);
        case TapeTag::ArrayEnd:
        case TapeTag::ObjectEnd: break;  // never where a value starts
        }
        return index + 1;
    }

    std::size_t string_or_integer(std::size_t index) noexcept {
        const TextSpan span = tape_.span(index);
        if (JsonTape::tag(tape_.word(index)) == TapeTag::EscapedString) escaped_string(span);
        else copy(span);
        return index + tape_.span_words(index);
    }

    // Most strings and integers are short, and hashes and signatures not
    // much longer: 16-byte copies do, where the text goes on far enough to
    // read them whole, with no call to memcpy.
    void copy(TextSpan span) noexcept {
        if (span.length > ChunkedOutput::MAX_ROOM || !blocks_within_text(span)) {
            append({text_ + span.offset, span.length});
            return;
        }
        out_.advance_to(copy_blocks(span, out_.room(ChunkedOutput::MAX_ROOM)));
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
    void escaped_string(TextSpan span) noexcept {
        const char* p = text_ + span.offset + 1;
        const char* const end = text_ + span.offset + span.length - 1;
        put('"');
        while (p != end) {
            const char* backslash = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)));
            if (backslash == nullptr) backslash = end;
            append({p, static_cast<std::size_t>(backslash - p)});
            p = backslash;
            if (p == end) break;
            const char32_t c = decode_escape(p);
            char* const at = out_.room(8);
            const bool escaped = c < 0x80 && is_escaped_byte(static_cast<unsigned char>(c));
            out_.advance_to(escaped ? write_escape(static_cast<unsigned char>(c), at) : write_utf8(c, at));
        }
        put('"');
    }

    // A member from its key at `index`; returns the index after its value.
    std::size_t member(std::size_t index) noexcept {
        const std::size_t after_key = string_or_integer(index);
        put(':');
        return value(after_key);
    }

    std::size_t array(std::size_t index) noexcept {
        return in_tape_order(index, '[', ']', TapeTag::ArrayEnd, [this](std::size_t i) { return value(i); });
    }

    std::size_t object(std::size_t index) noexcept {
        return in_tape_order(index, '{', '}', TapeTag::ObjectEnd, [this](std::size_t i) { return member(i); });
    }

    // The items of the array or object at `index` as they stand on the tape.
    template <class WriteItem>
    std::size_t in_tape_order(std::size_t index, char open, char close, TapeTag end, WriteItem write_item) noexcept {
        put(open);
        std::size_t i = index + 1;
        for (bool first = true; JsonTape::tag(tape_.word(i)) != end; first = false) {
            if (!first) put(',');
            i = write_item(i);
        }
        put(close);
        return i + 1;
    }

    std::size_t reordered_object(std::size_t index) noexcept {
        const std::size_t end = JsonTape::payload(tape_.word(index));
        const std::size_t order = JsonTape::payload(tape_.word(end));
        const std::uint64_t count = tape_.member_order(order);
        put('{');
        for (std::uint64_t k = 0; k < count; ++k) {
            if (k != 0) put(',');
            member(index + tape_.member_order(order + 1 + k));
        }
        put('}');
        return end + 1;
    }

    ChunkedOutput& out_;
    const JsonTape& tape_;
    const char* const text_;
    const std::size_t text_size_;
};

}  // namespace

void write_wire(ChunkedOutput& out, const JsonTape& tape) noexcept {
    if (tape.verbatim()) out.pass_on(tape.text());
    else WireWriter(out, tape).write();
}

}  // namespace velto
