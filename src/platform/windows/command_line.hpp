#pragma once
// A Windows child gets one command line, which its C runtime splits into
// arguments again: each argument is quoted so that the split gives it back
// byte for byte.

#include <string>
#include <vector>

namespace velto {

// `program` (a path, which holds no quote) and then each of `args`, quoted by
// the rules the C runtime undoes: backslashes are doubled only before a quote
// and at the end, and a quote is escaped. cmd.exe's own characters (% ^ & |
// < > !) mean nothing here: no shell reads this line.
std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace velto
