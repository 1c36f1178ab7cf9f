#pragma once
// A one-pass reader for node bodies. It accepts exactly the texts parse_json
// accepts and records each value as one or two 8-byte words that point into
// the text, so the wire form can be written straight from the text: no tree,
// no copy of any string. Objects whose members are not already in wire order
// (ascending keys, no repeats) get their order worked out here, so writing
// needs no allocation and cannot fail.

#include "platform/memory.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

enum class TapeTag : std::uint8_t {
    Null,
    True,
    False,
    Integer,          // a span: the integer as written, which is its wire form
    NegativeZero,     // "-0", an integer the writer spells "0"
    Double,           // the next word holds the value's bits
    String,           // a span: the string with its quotes, no escape inside
    EscapedString,    // a span: the same, with escapes to be spelled the writer's way
    ArrayStart,       // payload: the index of the ArrayEnd
    ArrayEnd,
    ObjectStart,      // members already in wire order; payload: the index of the ObjectEnd
    ObjectReordered,  // payload: the index of the ObjectEnd
    ObjectEnd,        // of a reordered object, payload: where its member order starts (see JsonTape::member_order)
};

// Text that arrives in pieces into one place that never moves, with a NUL
// after the last byte that has arrived: a reader that meets that NUL asks
// for more, so it can read while the text is still arriving.
class ArrivingText {
public:
    virtual std::string_view arrived() const noexcept = 0;
    // The most bytes it can grow to.
    virtual std::size_t most_bytes() const noexcept = 0;
    // Waits until at least one more byte has arrived; false when none will.
    virtual bool more() = 0;

protected:
    ~ArrivingText() = default;
};

// Bytes of room for a tape: its words, and the member order of its objects.
struct TapeRoom {
    std::size_t words_bytes;
    std::size_t order_bytes;
};

// Where a string or number lies in the text. A span too long for one word
// takes a second one that holds its length.
struct TextSpan {
    std::size_t offset;
    std::size_t length;
};

class JsonTape {
public:
    // The tape of `text`, or nothing when parse_json(text) gives nothing.
    // Bytes above 0x7F are carried as they stand: a tape of a text that is not
    // UTF-8 must not be written (curl's output is refused then). The text
    // must outlive the tape unchanged: the tape points into it.
    static std::optional<JsonTape> read(const std::string& text);

    // The tape of the JSON value at the start of a text that may still be
    // arriving, read as it arrives; nothing when the text does not start with
    // one. Reading stops where the value ends: the text may go on with bytes
    // that are not JSON (as curl's output goes on with the status), so the
    // tape's text ends there too, until of_whole is given the whole text.
    // The tape is read into `room`, or into room for the most the text can
    // take; it throws std::bad_alloc when the tape outgrows the room.
    static std::optional<JsonTape> read_first_value(ArrivingText& text, std::optional<TapeRoom> room = std::nullopt);
    // This tape as the tape of `text`, when `text` starts where the tape's
    // text does and is its value with nothing but white space after it.
    std::optional<JsonTape> of_whole(std::string_view text) &&;

    static constexpr unsigned TAG_SHIFT = 60;
    static constexpr std::uint64_t PAYLOAD_MASK = (std::uint64_t{1} << TAG_SHIFT) - 1;
    static constexpr unsigned SPAN_OFFSET_SHIFT = 24;
    static constexpr std::uint64_t LONG_SPAN = (std::uint64_t{1} << SPAN_OFFSET_SHIFT) - 1;
    // Spans address the text with 36 bits; reading throws for a longer text.
    static constexpr std::size_t MAX_TEXT_BYTES = std::size_t{1} << (TAG_SHIFT - SPAN_OFFSET_SHIFT);

    std::string_view text() const noexcept { return text_; }
    std::uint64_t word(std::size_t index) const noexcept { return words()[index]; }
    static TapeTag tag(std::uint64_t word) noexcept { return static_cast<TapeTag>(word >> TAG_SHIFT); }
    static std::uint64_t payload(std::uint64_t word) noexcept { return word & PAYLOAD_MASK; }
    // The span of the string or integer at `index`.
    TextSpan span(std::size_t index) const noexcept {
        const std::uint64_t bits = payload(word(index));
        std::size_t length = bits & LONG_SPAN;
        if (length == LONG_SPAN) [[unlikely]] length = word(index + 1);
        return {static_cast<std::size_t>(bits >> SPAN_OFFSET_SHIFT), length};
    }
    // Words taken by the string or integer at `index`: 1, or 2 for a long span.
    std::size_t span_words(std::size_t index) const noexcept {
        return (payload(word(index)) & LONG_SPAN) == LONG_SPAN ? 2 : 1;
    }

    // For a reordered object whose ObjectEnd's payload is `start`:
    // member_order(start) is the number of members to write, and the words
    // after that where each member's key is, counted from the object's first
    // word, in wire order with only the last of repeated keys.
    std::uint64_t member_order(std::size_t index) const noexcept { return order()[index]; }

    // Whether the text is already its own wire form (compact, members in
    // order, no escape or double to respell), so it can be written as it stands.
    bool verbatim() const noexcept { return verbatim_; }

    // Bytes of tape and member order written, for tests of the bounds.
    std::size_t words_used() const noexcept { return words_used_; }
    std::size_t order_used() const noexcept { return order_used_; }

private:
    JsonTape(std::string_view text, ReservedBytes words, ReservedBytes order)
        : text_(text), words_(std::move(words)), order_(std::move(order)) {}
    const std::uint64_t* words() const noexcept { return reinterpret_cast<const std::uint64_t*>(words_.data()); }
    const std::uint64_t* order() const noexcept { return reinterpret_cast<const std::uint64_t*>(order_.data()); }

    std::string_view text_;
    ReservedBytes words_;
    ReservedBytes order_;
    std::size_t words_used_ = 0;
    std::size_t order_used_ = 0;
    bool verbatim_ = false;
};

// What the escape at `p` (its backslash) stands for; `p` moves past it. Only
// for escapes in a text the reader accepted: a surrogate pair is one character.
char32_t decode_escape(const char*& p) noexcept;

}  // namespace velto
