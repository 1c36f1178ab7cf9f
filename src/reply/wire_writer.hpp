#pragma once
// Writes the wire form of a value read onto a tape, straight from its text:
// what to_wire(*parse_json(text)) gives, byte for byte. Strings without an
// escape and integers are copied as they stand.

#include "reply/chunked_output.hpp"
#include "json/json_tape.hpp"

namespace velto {

// A text already in wire form is handed on as it stands.
void write_wire(ChunkedOutput& out, const JsonTape& tape) noexcept;

}  // namespace velto
