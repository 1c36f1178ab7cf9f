/*
 * Checks the JSON reader and writer through exact text: what is parsed, what is refused, and which
 * bytes to_wire gives back. Reader tests tell two failures apart: text that is not one valid value
 * gives an empty optional, while a tree too large for the room passed to parse_json_within throws
 * std::bad_alloc. Writer tests compare whole strings, so key order, escapes and number forms are
 * all fixed. The tests share no state and can run in any order.
 */
#include "json/json.hpp"
#include "shared/expected.hpp"

#include <gtest/gtest.h>

#include <new>
#include <string>

using velto::Json;
using velto::parse_json;
using velto::to_wire;

namespace {

using expected::nested;

TEST(JsonReader, RefusesWhatIsNotExactlyOneValue) {
    // Texts holding a NUL byte are built with an explicit length, as a plain literal would end at
    // the NUL and, for "{}\0", test a valid object instead. "\xED\xA0\x80" is the surrogate D800
    // put into UTF-8 bytes, refused like its escaped form. nested(128) is one level past the
    // deepest text accepted below.
    const std::string refused[] = {
        "",
        "   ",
        "{} x",
        "{}{}",
        std::string("{\"a\":\"b\0c\"}", 11),
        std::string("{}\0", 3),
        "\xEF\xBB\xBF{}",
        "1e400",
        "-1e400",
        "\"\xC3\x28\"",
        "\"\xED\xA0\x80\"",
        "\"\\ud800\"",
        "\"\\udc00x\"",
        "\f{}",
        "\v1",
        "{\"a\":1,}",
        "'x'",
        "NaN",
        nested(128),
    };
    for (const std::string& text : refused) EXPECT_FALSE(parse_json(text).has_value()) << text;
}

TEST(JsonReader, AcceptsValuesWithJsonWhiteSpaceAround) {
    // Each pair is the input and its wire text, so sorted keys and the last of two equal keys show
    // here too. 18446744073709551615 is the largest unsigned 64-bit integer and keeps its digits;
    // one more becomes a double.
    const std::pair<std::string, std::string> accepted[] = {
        {" \t\r\n{\"b\":1,\"a\":2} \n", R"({"a":2,"b":1})"},
        {R"({"a":1,"a":2})", R"({"a":2})"},
        {"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
        {"\"\\u0000\"", R"("\u0000")"},
        {"null", "null"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", "1.8446744073709552e19"},
        {nested(127), nested(127)},
    };
    for (const auto& [text, wire] : accepted) {
        const std::optional<Json> value = parse_json(text);
        // Stops the test here on a refusal, since the next line dereferences the value.
        ASSERT_TRUE(value.has_value()) << text;
        EXPECT_EQ(to_wire(*value), wire);
    }
}

TEST(JsonReader, KeepsIntegersInRangeAsIntegers) {
    EXPECT_TRUE(parse_json("-5")->is_number_integer());
    EXPECT_TRUE(parse_json("18446744073709551615")->is_number_unsigned());
    EXPECT_TRUE(parse_json("18446744073709551616")->is_number_float());
    EXPECT_TRUE(parse_json("5.0")->is_number_float());
    EXPECT_TRUE(parse_json("5e0")->is_number_float());
}

// `item` `count` times, comma-separated, in brackets.
std::string array_of(const std::string& item, std::size_t count) {
    // The comma goes before every item but the first: "0" three times gives [0,0,0], and a count
    // of 0 gives [].
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += (i > 0 ? "," : "") + item;
    return text + "]";
}

TEST(JsonReader, WithinItsRoomReadsWhatTheUnboundedReaderDoes) {
    std::string members = "{";
    for (int i = 0; i < 500; ++i) members += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":[1,\"x\",{}]";
    members += "}";
    const std::string texts[] = {members, array_of(R"({"a":"é","b":[null,true,2.5]})", 300),
                                 "\"" + std::string(100'000, 'a') + "\"", " {\"a\":1,\"a\":2} "};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        // Far more than the tree needs, yet little enough that the tree is counted as it is read.
        const std::optional<Json> counted = velto::parse_json_within(text, 47 * text.size());
        ASSERT_TRUE(counted.has_value());
        // The library's own parser gives the expected tree, so counting must not change any value,
        // including which of two equal keys is kept.
        EXPECT_EQ(*counted, Json::parse(text));
    }
    // Bad text must come back as an empty optional even when the tree is counted, not as
    // bad_alloc.
    for (const std::string text : {"{\"a\":1,}", "\xEF\xBB\xBF{}", "[1] x"})
        EXPECT_FALSE(velto::parse_json_within(text, 47 * std::string(text).size()).has_value()) << text;
}

// The library cannot run out of memory while it builds a tree and go on, so
// a tree larger than its room is refused before it is built.
TEST(JsonReader, ATreeLargerThanItsRoomIsRefusedBeforeItIsBuilt) {
    std::string members = "{";
    for (int i = 0; i < 20'000; ++i) members += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    members += "}";
    const std::string texts[] = {array_of("0", 20'000), array_of(R"("")", 20'000), array_of("[]", 20'000), members,
                                 "\"" + std::string(100'000, 'a') + "\""};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        // The room equals the text's length, far too little for a tree: 20000 zeros make 40001
        // bytes of text, about two bytes of room for each element.
        EXPECT_THROW(velto::parse_json_within(text, text.size()), std::bad_alloc);
        // Room enough for the densest text there is: read without counting.
        EXPECT_TRUE(velto::parse_json_within(text, 48 * text.size()).has_value());
    }
}

TEST(JsonWriter, SortsKeysByBytesAtEveryDepth) {
    // Bytes compare as unsigned: Z (5A), _ (5F), z (7A), and ~ (7E) before é, whose first byte is
    // C3. Array elements keep their order; only the keys inside them are sorted.
    const Json value = parse_json(R"({"b":{"z":1,"_meta":2,"Z":3},"a":[{"y":1,"x":2}],"é":0,"~":0})").value();
    EXPECT_EQ(to_wire(value), R"({"a":[{"x":2,"y":1}],"b":{"Z":3,"_meta":2,"z":1},"~":0,"é":0})");
}

TEST(JsonWriter, EscapesOnlyWhatItMust) {
    // The NUL is appended separately because the literal would end at it. DEL, the slash and UTF-8
    // text must pass through unescaped.
    const std::string text = std::string("q\" b\\ \b\t\n\f\r \x01\x1f \x7f / \xC3\xA9 \xE2\x80\x94 ") + std::string(1, '\0');
    EXPECT_EQ(to_wire(Json(text)), "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f \x7f / \xC3\xA9 \xE2\x80\x94 \\u0000\"");
}

TEST(JsonWriter, WritesDoublesInTheShortestFormWithAFractionOrExponent) {
    // The cases sit on both sides of the change of form: 0.00001 and 1000000000000000.0 are
    // written plainly, 9.999999999999999e-6 and 1e16 with an exponent. The last two are the
    // smallest and largest positive doubles.
    const std::pair<double, const char*> cases[] = {
        {100.0, "100.0"},
        {0.00001, "0.00001"},
        {1000000000000000.0, "1000000000000000.0"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {1.5, "1.5"},
        {-2.25, "-2.25"},
        {0.1, "0.1"},
        {123456.789, "123456.789"},
        {1e16, "1e16"},
        {1.5e-7, "1.5e-7"},
        {1e300, "1e300"},
        {1.2345678901234568e20, "1.2345678901234568e20"},
        {9.999999999999999e-6, "9.999999999999999e-6"},
        {-1e-300, "-1e-300"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
    };
    for (const auto& [value, wire] : cases) EXPECT_EQ(to_wire(Json(value)), wire) << wire;
}

TEST(JsonWriter, WritesParsedNumbersBack) {
    // "-0" is read as an integer and loses its sign, while "-0.0" is a double and keeps it.
    const std::pair<const char*, const char*> cases[] = {
        {"1e2", "100.0"}, {"-0", "0"}, {"-0.0", "-0.0"}, {"0.1e1", "1.0"}, {"12345678901234567890123", "1.2345678901234568e22"},
    };
    for (const auto& [text, wire] : cases) EXPECT_EQ(to_wire(parse_json(text).value()), wire) << text;
}

TEST(PrerenderedJson, IsWrittenAsItIs) {
    // The prepared text must appear as a nested value, without quotes or escapes, while the keys
    // around it are still sorted.
    const Json value = {{"b", velto::prerendered(R"({"x":[1,2]})")}, {"a", 1}};
    EXPECT_EQ(to_wire(value), R"({"a":1,"b":{"x":[1,2]}})");
}

TEST(ConsumingWriter, WritesWhatTheCopyingWriterWrites) {
    const Json values[] = {
        Json::parse(R"({"s":"line\nfeed","n":[1,-2,3.5,null,true],"o":{"k":"v"}})"),
        Json(std::string(3 << 20, '"')),  // large enough for the reserved buffer, and all escapes
        Json::array({velto::prerendered("[]"), std::string(2 << 20, 'x')}),
    };
    for (const Json& value : values) {
        // The rvalue overload may use up its argument, so it gets a copy and the original stays
        // whole for the comparison.
        Json copy = value;
        EXPECT_EQ(to_wire(std::move(copy)), to_wire(value));
    }
}

}  // namespace
