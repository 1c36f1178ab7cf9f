// The one strict UTF-8 check behind message lines, arguments, the credentials
// file and curl's output. ASCII is skipped sixteen bytes at a time, so every
// row is tried at each offset, with and without ASCII after it. Curl's output
// is checked in the pieces it arrives in, which must give the same verdict.

#include "json/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using velto::is_valid_utf8;

namespace {

struct Utf8Case {
    std::string bytes;
    bool valid;
};

const std::vector<Utf8Case>& utf8_cases() {
    static const std::vector<Utf8Case> cases = {
        {"", true},
        {"plain ASCII \x7f", true},
        // Two bytes: U+0080 to U+07FF; C0 and C1 could only start overlong forms.
        {"\xC2\x80", true},
        {"\xDF\xBF", true},
        {"\xC0\x80", false},
        {"\xC1\xBF", false},
        // Three bytes: U+0800 to U+FFFF without the surrogates D800 to DFFF.
        {"\xE0\xA0\x80", true},
        {"\xED\x9F\xBF", true},
        {"\xEE\x80\x80", true},
        {"\xEF\xBF\xBF", true},
        {"\xE0\x80\xAF", false},
        {"\xE0\x9F\xBF", false},
        {"\xED\xA0\x80", false},
        {"\xED\xBF\xBF", false},
        // Four bytes: U+10000 to U+10FFFF.
        {"\xF0\x90\x80\x80", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},
        {"\xF0\x80\x80\xAF", false},
        {"\xF0\x8F\xBF\xBF", false},
        {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false},
        {"\xF7\xBF\xBF\xBF", false},
        // Lead bytes of the old five- and six-byte forms, and bytes never used.
        {"\xF8\x88\x80\x80\x80", false},
        {"\xFC\x84\x80\x80\x80\x80", false},
        {"\xFE", false},
        {"\xFF", false},
        // Truncated, at the end and before ASCII.
        {"\xC3", false},
        {"\xE2\x82", false},
        {"\xF0\x9F\x98", false},
        {"\xC3x", false},
        {"\xE2\x82x", false},
        {"\xF0\x9F\x98x", false},
        // Continuation bytes out of place: alone, one too many, or where a
        // continuation is missing.
        {"\x80", false},
        {"\xBF", false},
        {"x\x80", false},
        {"\xC3\xA9\xA9", false},
        {"\xE2\x28\xA1", false},
        {"\xF0\x9F\x28\x80", false},
        {"\xF0\x9F\x98\x28", false},
    };
    return cases;
}

TEST(Utf8, AcceptsExactlyTheShortestFormsOfScalarValues) {
    // Every alignment against the sixteen-byte blocks, at the end and amid ASCII.
    for (const Utf8Case& c : utf8_cases()) {
        for (std::size_t pad = 0; pad <= 16; ++pad) {
            const std::string before(pad, 'a');
            EXPECT_EQ(is_valid_utf8(before + c.bytes), c.valid) << pad << " " << testing::PrintToString(c.bytes);
            EXPECT_EQ(is_valid_utf8(before + c.bytes + "12345678"), c.valid)
                << pad << " " << testing::PrintToString(c.bytes) << " and more";
        }
    }
}

bool valid_in_pieces(const std::string& text, std::size_t first_cut, std::size_t second_cut) {
    velto::Utf8Stream stream;
    stream.check_more(std::string_view(text).substr(0, first_cut));
    stream.check_more(std::string_view(text).substr(0, second_cut));
    return stream.valid(text);
}

TEST(Utf8Stream, GivesTheVerdictOfTheWholeWhereverTheTextIsCut) {
    for (const Utf8Case& c : utf8_cases()) {
        for (const std::string& text : {c.bytes, "ab" + c.bytes + "\xC3\xA9", c.bytes + c.bytes}) {
            for (std::size_t first = 0; first <= text.size(); ++first)
                for (std::size_t second = first; second <= text.size(); ++second)
                    EXPECT_EQ(valid_in_pieces(text, first, second), is_valid_utf8(text))
                        << testing::PrintToString(text) << " cut at " << first << " and " << second;
        }
    }
}

}  // namespace
