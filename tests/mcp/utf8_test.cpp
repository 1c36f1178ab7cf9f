// The UTF-8 check of curl's output as it arrives in pieces: whatever the
// split, the same verdict as the check of the whole.

#include "mcp/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

bool valid_in_pieces(const std::string& text, std::size_t first_cut, std::size_t second_cut) {
    velto::Utf8Stream stream;
    stream.check_more(std::string_view(text).substr(0, first_cut));
    stream.check_more(std::string_view(text).substr(0, second_cut));
    return stream.valid(text);
}

TEST(Utf8Stream, GivesTheVerdictOfTheWholeWhereverTheTextIsCut) {
    const std::string texts[] = {
        "", "plain", "\xC3\xA9t\xC3\xA9", "\xE2\x80\x94\xF0\x9F\x98\x80x\xF4\x8F\xBF\xBF",
        "a\xC3", "a\xE2\x80", "\xF0\x9F\x98", "\xC3\x28", "\x80", "ab\xBF", "\xED\xA0\x80", "\xC0\xAF",
        "\xF4\x90\x80\x80", "\xF0\x9F\x98\x80\x80", "\xE2\x80\x94\xFF", "ok\xF0\x9F\x98\x80\xC3", "\xC3\xA9\xC3\xA9\xE2",
    };
    for (const std::string& text : texts)
        for (std::size_t first = 0; first <= text.size(); ++first)
            for (std::size_t second = first; second <= text.size(); ++second)
                EXPECT_EQ(valid_in_pieces(text, first, second), velto::is_valid_utf8(text))
                    << text << " cut at " << first << " and " << second;
}

}  // namespace
