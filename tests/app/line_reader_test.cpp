// Lines cut from input as it arrives, and the longest line: a line longer than it is
// refused as soon as that is seen, whole or still arriving, and one of its
// length is taken, whatever its ending.

#include "app/line_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace {

struct Cut {
    std::vector<std::string> lines;
    bool too_long;
};

// Hands `input` to a reader of `longest` bytes as reads would, a room at a
// time (ended after it when `ends`), and takes every line it gives.
Cut cut(const std::string& input, std::size_t longest, bool ends) {
    velto::LineReader reader(longest);
    Cut result{{}, false};
    for (std::size_t read = 0;;) {
        const std::span<char> room = reader.room();
        const std::size_t n = std::min(room.size(), input.size() - read);
        std::copy_n(input.data() + read, n, room.data());
        reader.took(n);
        read += n;
        if (n == 0 && ends) reader.end();
        for (std::string line; reader.next_line(line);) result.lines.push_back(line);
        if (n == 0 || reader.too_long()) break;
    }
    result.too_long = reader.too_long();
    return result;
}

TEST(LineReader, ALineLongerThanTheLongestIsRefusedAsSoonAsItIsSeen) {
    const std::string longest(1000, 'a');
    const std::string beyond(1001, 'b');
    struct Case {
        std::string name;
        std::string input;
        bool ends;
        std::vector<std::string> lines;
        bool too_long;
    };
    const Case cases[] = {
        {"the longest, with LF", longest + "\n", true, {longest}, false},
        {"the longest, with CRLF", longest + "\r\n", true, {longest}, false},
        {"the longest, last and without LF", longest, true, {longest}, false},
        {"the longest, its CR arrived and its LF not yet", longest + "\r", false, {}, false},
        {"one more, whole", "x\n" + beyond + "\ny\n", true, {"x"}, true},
        {"one more, still arriving", "x\n" + beyond, false, {"x"}, true},
        {"one more, last and without LF", beyond, true, {}, true},
        {"far more, without end", "x\n" + std::string(50'000, 'c'), false, {"x"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Cut got = cut(c.input, 1000, c.ends);
        EXPECT_EQ(got.lines, c.lines);
        EXPECT_EQ(got.too_long, c.too_long);
    }
}

}  // namespace
