// The tape reader and the writer working from it, against the tree: for
// every text, the same refusal or the same wire text, whatever the size of
// the pieces the reply is handed on in.

#include "arriving_in_pieces.hpp"
#include "shared/expected.hpp"
#include "reply/chunked_output.hpp"
#include "json/json.hpp"
#include "json/json_tape.hpp"
#include "reply/wire_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using velto::ChunkedOutput;
using velto::JsonTape;
using velto::testing::ArrivingInPieces;

namespace {

// Joins texts; `"x" + std::string` trips a false -Wrestrict of g++ 12.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const std::string_view part : parts) text.append(part);
    return text;
}

using expected::nested;
using expected::nested_objects;

// The wire text written from the tape through buffers of `capacity` bytes.
std::string tape_wire(const JsonTape& tape, std::size_t capacity) {
    std::string written;
    std::vector<std::size_t> pieces;
    const velto::ReplySink sink = [&](std::string_view piece) {
        written.append(piece);
        pieces.push_back(piece.size());
        return 0;
    };
    ChunkedOutput out(capacity);
    out.start(sink);
    velto::write_wire(out, tape);
    EXPECT_EQ(out.finish(), 0);
    for (const std::size_t piece : pieces) EXPECT_LE(piece, std::max(capacity, ChunkedOutput::MIN_CAPACITY));
    return written;
}

void expect_as_tree(const std::string& text, std::initializer_list<std::size_t> pieces = {1, 2, 3, 5, 16, 17}) {
    const std::optional<velto::Json> tree = velto::parse_json(text);
    const std::optional<JsonTape> tape = JsonTape::read(text);
    ASSERT_EQ(tape.has_value(), tree.has_value()) << text;
    for (const std::size_t piece : pieces) {
        ArrivingInPieces arriving_text(text, piece);
        const std::optional<JsonTape> arriving = arriving_text.read_body_tape(text.size());
        ASSERT_EQ(arriving.has_value(), tree.has_value()) << piece << " " << text;
        if (arriving) {
            EXPECT_EQ(tape_wire(*arriving, 0), velto::to_wire(*tree)) << piece << " " << text;
        }
    }
    if (!tree) return;
    const std::string wire = velto::to_wire(*tree);
    EXPECT_EQ(tape_wire(*tape, 1 << 20), wire) << text;
    EXPECT_EQ(tape_wire(*tape, 0), wire) << text;  // the smallest buffer: many pieces
    EXPECT_LE(tape->words_used(), text.size()) << text;
    EXPECT_LE(tape->order_used(), text.size() / 2 + 2) << text;
}

TEST(JsonTape, ReadsAndWritesAsTheTreeDoes) {
    const std::string cases[] = {
        // Scalars and white space.
        "null", "true", "false", " \t\r\n1 \n", "\"\"", "\"a\"", "0", "-1", "12",
        // Integers: 64-bit ones keep their text, "-0" is 0, larger ones become doubles.
        "-0", "[-0,0,-0.0,0.0,-0e0,0e5]", "9223372036854775807", "-9223372036854775808", "-9223372036854775809",
        "18446744073709551615", "18446744073709551616", "123456789012345678901234567890",
        "100000000000000000000000000000000000000000000000000000000000000000000000000000000",
        std::string(400, '9'), "-" + std::string(310, '1'), std::string(308, '9'),
        // Doubles: shortest form, tiny ones, overflow refused.
        "1.5", "1E2", "1e+2", "1.0e0", "0.10", "1e16", "1e15", "123456789012345678.0", "0.00001", "0.000001",
        "1e400", "-1e400", "1e-400", "-1e-400", "1e308", "1.7976931348623157e308", "1.7976931348623158e308",
        "1.7976931348623159e308", "4.9e-324", "5e-324", "2e-324", "3e-324", "2.4703282292062328e-324",
        "2.4703282292062327e-324", "1e-310", "2.2250738585072014e-308", "2.2250738585072011e-308",
        "0.1e-309", "100e-326", "100.0", "0.001", "1e-7", "1.5e300", "1.50", "-0.10e+01", "1E-2",
        // Rounding (the tree reads with strtod): ties to even, a digit past a tie, long mantissas.
        "9007199254740993.0", "9007199254740995.0", "1.00000000000000011102230246251565404236316680908203125",
        "1.00000000000000011102230246251565404236316680908203126", "0.30000000000000004", "2.2250738585072012e-308",
        "7.2057594037927933e16", "123456789012345678901234567890e-20", cat({"0.", std::string(800, '1'), "e-5"}),
        // Strings and escapes.
        R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u0000\u0001\u001f\u001F\u0020\u007f\u0080")", R"("\u00e9\u00E9\u2028")",
        R"("\ud83d\ude00")", R"("\uD83D\uDE00x")", "\"\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80\x7f\"",
        R"("\u0022\u005c\u002f\u0008\u000a")",
        // Lone and broken surrogates, bad escapes, control bytes.
        R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")", R"("\ud800x")", R"("\ud800\udbff")", R"("\ude00\ud83d")",
        R"("\ud800\udc00")", R"("\udbff\udfff")", R"("\udfff")", R"("\udbff")", R"("\ud800\ndc00")",
        R"("\ud800\\udc00")",
        R"("\u00,1")", R"("\x")", R"("\u12")", R"("\u12g4")", R"("\U0041")", "\"a\tb\"", "\"a\x01\"", "\"\x1f\"", "\"abc",
        "\"\\", "\"\\u", "\"\\ud800\\",
        // Objects: repeated keys (last one kept), escaped keys sorted by their bytes.
        R"({"b":1,"a":2})", R"({"a":1,"a":2})", R"({"a":[1,{"z":0,"y":1}],"a":{"q":1,"p":2}})",
        R"({"a":1,"b":2,"a":3,"c":4,"b":5})", R"({"z":1,"\u0061":2,"a":3})", R"({"a\u0062":1,"ab":2,"aa":3})",
        R"({"\u00e9":1,"z":2,"\u00E9":3})", "{\"\xC3\xA9\":1,\"z\":2}", R"({"\ud83d\ude00":1,"\uffff":2})",
        R"({"\u0000":1,"":2," ":3})", R"({"a\"":1,"a":2,"a\\":3})", R"({"B":1,"a":2,"_":3})",
        R"({ "b" : [ 1 , 2 ] , "a" : { } })", "{\n  \"b\": 1,\n  \"a\": 2\n}",
        R"({"x":{"b":1,"a":2},"y":[{"d":1,"c":2},{"f":1,"e":2}]})", R"({"k":1,"k":{"b":1,"a":2}})",
        // Objects in a row with the same keys reuse the last one's sorting; any other keys do not;
        // the same keys with values of other sizes on the tape (a double, arrays, a nested object).
        R"([{"b":1,"a":2},{"b":1.5,"a":2},{"b":[1,2],"a":3},{"b":[],"a":4},{"b":{"d":1,"c":2},"a":5},{"b":6,"a":7}])",
        R"([{"b":1,"a":2},{"b":3,"a":4},{"b":5,"a":6,"a":7},{"b":8,"a":9},{"c":1,"a":2},{"a":1,"b":2},{"b":0,"a":0}])",
        R"([{"b":1,"\u0061":2},{"b":3,"\u0061":4},{"b":5,"a":6,"a":7},{"b":{"y":1,"x":2},"a":{"y":3,"x":4}}])",
        // Depth: 127 levels are read, 128 are not.
        nested(127), nested(128), nested_objects(127), nested_objects(128), cat({"[", nested_objects(127), "]"}),
        // Not one JSON value.
        "", " ", "\xEF\xBB\xBF{}", "\xEF\xBB\xBF", std::string("{}\0", 3), std::string("[\0]", 3),
        std::string("\"a\0\"", 4), "\f{}", "{}\v", "\xC2\xA0{}", "[1]x", "1 2", "{} {}", "[1,]", "[,1]", "[1 2]",
        "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{,}", "{1:2}", "{'a':1}", "tru", "truex", "nul", "nulll", "falsE",
        "01", "-", "-a", "1.", ".5", "+1", "1e", "1e+", "1.e5", "0x10", "NaN", "Infinity", "-Infinity", "[", "]",
        "{", "}", "[1", "{\"a\":1", "\"",
    };
    for (const std::string& text : cases) expect_as_tree(text);
}

TEST(JsonTape, LongStringsAndManyMembers) {
    const std::string long_string = cat({"\"", std::string((1 << 24) + 5, 'x'), "\""});
    expect_as_tree(long_string, {65537});
    expect_as_tree(cat({"{\"b\":", long_string, ",\"a\":", long_string, "}"}), {65537});
    const std::string escaped = cat({"\"", std::string(1 << 24, 'y'), "\\n\""});
    expect_as_tree(cat({"[", escaped, ",", escaped, "]"}), {65537});

    std::string members = "{";
    for (int i = 5000; i > 0; --i) members += "\"k" + std::to_string(i % 1000) + "\":" + std::to_string(i) + ",";
    members.back() = '}';
    expect_as_tree(members, {1, 7, 4096});
}

// A value that ends where the body does, read with curl's status after it:
// the status must never be taken for part of the body.
TEST(JsonTape, ArrivingBodyEndsBeforeCurlsStatus) {
    const std::string cases[] = {"", " ", "\n", "1", "12", "-", "[1,", "[", "\"a", "{\"a\":", "tru", "1 ", "[1]\n"};
    for (const std::string& body : cases)
        for (const std::size_t piece : {std::size_t{1}, std::size_t{100}}) {
            ArrivingInPieces text(body, piece);
            const std::optional<JsonTape> tape = text.read_body_tape(body.size());
            EXPECT_EQ(tape.has_value(), velto::parse_json(body).has_value()) << piece << " " << body;
            if (tape) {
                EXPECT_EQ(tape->text(), body);
            }
        }
}

// A tape given less room than its text may take is checked each time more
// text arrives: the densest text ([0,0,...], a word every two bytes) fits
// in room for four bytes of tape a byte, and is refused with bad_alloc, not
// written past its room, in half of that; a sparse text of the same size
// fits in that half, read in pieces of up to a sixteenth of it.
TEST(JsonTape, ATapeThatOutgrowsItsRoomIsRefused) {
    std::string zeros = "[0";
    while (zeros.size() < (1 << 20)) zeros += ",0";
    zeros += "]";
    const std::string sparse = "[\"" + std::string(zeros.size() - 4, 'x') + "\"]";
    const auto read = [](const std::string& body, std::size_t piece, std::size_t words_bytes) {
        ArrivingInPieces text(body, piece);
        return JsonTape::read_first_value(text, velto::TapeRoom{words_bytes, std::size_t{1} << 20});
    };
    const std::size_t room = 4 * zeros.size() + (std::size_t{2} << 20);  // and the megabyte a read may bring
    for (const std::size_t piece : {std::size_t{4096}, std::size_t{64} << 10}) {
        const std::optional<JsonTape> tape = read(zeros, piece, room);
        ASSERT_TRUE(tape.has_value()) << piece;
        EXPECT_EQ(tape->words_used(), zeros.size() / 2 + 2) << piece;
        EXPECT_THROW(read(zeros, piece, room / 2), std::bad_alloc) << piece;
        EXPECT_TRUE(read(sparse, piece, room / 2).has_value()) << piece;
    }
}

}  // namespace
