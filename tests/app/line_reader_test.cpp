// Lines cut from a pipe, and the longest line: a line longer than it is
// refused as soon as that is seen, whole or still arriving, and one of its
// length is taken, whatever its ending.

#include "app/line_reader.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Cut {
    std::vector<std::string> lines;
    bool too_long;
};

// Writes `input` into a pipe (closed after it when `ends`), reads it all
// with a reader of `longest` bytes, and takes every line it gives.
Cut cut(const std::string& input, std::size_t longest, bool ends) {
    int ends_of[2];
    if (::pipe(ends_of) != 0) throw std::runtime_error("pipe");
    if (::write(ends_of[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        throw std::runtime_error("short write");
    if (ends) ::close(ends_of[1]);
    velto::LineReader reader(ends_of[0], longest);
    Cut result{{}, false};
    for (std::size_t read = 0; read < input.size() || ends; read += 64 * 1024) {
        const velto::LineReader::Read got = reader.read_more();
        for (std::string line; reader.next_line(line);) result.lines.push_back(line);
        if (got == velto::LineReader::Read::End || reader.too_long()) break;
    }
    result.too_long = reader.too_long();
    ::close(ends_of[0]);
    if (!ends) ::close(ends_of[1]);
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
