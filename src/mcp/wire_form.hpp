#pragma once
// Recognises text that is already in the compact wire form, so a large node
// body that is can be passed on as it is instead of being read into a tree
// and written out again.

#include <string_view>

namespace velto {

// True when `text` is exactly the wire form of the one JSON value it holds:
// parse_json(text) then reads a value and to_wire writes `text` back byte for
// byte. False claims nothing: some texts in wire form (an object key with an
// escape, for one) are left to the general reader.
bool is_wire_form(std::string_view text);

// `text` without the JSON white space (space, tab, line feed, carriage return) around it.
std::string_view trim_json_space(std::string_view text) noexcept;

}  // namespace velto
