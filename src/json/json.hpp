#pragma once
// The JSON value tree comes from nlohmann::json, whose objects are maps kept
// in byte order of their keys. This layer adds the reader limits and the
// exact compact wire form that every reply line and body file uses.

#include "json/limits.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

using Json = nlohmann::json;

// One JSON value with only space, tab, line feed and carriage return around
// it. Anything else gives no value. Where reading it would take more than the
// memory budget's share for a message, it throws std::bad_alloc before it
// would run out: the library cannot run out of memory while it builds a
// tree and go on (it ends the program).
std::optional<Json> parse_json(std::string_view text);
// The same within `most_bytes`: the tree, and the reader's copy of a string.
std::optional<Json> parse_json_within(std::string_view text, std::size_t most_bytes);

// Hands the events of reading `text` to `events`, as parse_json reads it,
// building no tree: whether the text is one JSON value that parse_json reads.
using JsonEvents = nlohmann::json_sax<Json>;
bool scan_json(std::string_view text, JsonEvents& events);

// Appends the compact wire form of `value` to `out`.
void append_wire(std::string& out, const Json& value);
std::string to_wire(const Json& value);
// The wire form of a string.
std::string wire_string(std::string_view text);
// The same text; `value` is used up on the way, each string and pre-rendered
// text released once written, so a large reply is never held twice.
std::string to_wire(Json&& value);

// Text already in wire form, carried in a tree as a binary value (which the
// reader never makes) and written out unchanged.
Json prerendered(std::string_view wire);

// The shortest text that reads back as `value`, always with a fraction or an
// exponent; write_double puts it at `out`, which has MAX_DOUBLE_TEXT bytes of
// room, and returns its end.
inline constexpr std::size_t MAX_DOUBLE_TEXT = 32;
char* write_double(double value, char* out) noexcept;
void append_double(std::string& out, double value);

}  // namespace velto
