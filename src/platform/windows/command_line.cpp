// The quoting of a child's command line, as the C runtime splits it.

#include "platform/windows/command_line.hpp"

namespace velto {
namespace {

// Every argument is quoted, even one that needs none: an empty one needs it,
// and one rule for all leaves no case to get wrong.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        const std::size_t times = c == L'"' ? 2 * backslashes + 1 : backslashes;
        line.append(times, L'\\');
        line += c;
        backslashes = 0;
    }
    line.append(2 * backslashes, L'\\');  // before the closing quote
    line += L'"';
}

}  // namespace

std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& args) {
    // The program's name is split by simpler rules (no backslash escapes),
    // which a quoted path without quotes meets.
    std::wstring line = L"\"" + program + L"\"";
    for (const std::wstring& arg : args) {
        line += L' ';
        append_quoted(line, arg);
    }
    return line;
}

}  // namespace velto
