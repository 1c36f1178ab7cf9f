// The shortcut for large bodies against the general reader and writer:
// whatever text it takes to be in wire form must read as a value whose wire
// text is that very text; and the wire text of any value the reader accepts
// is recognised, unless an object key needs an escape (left to the reader).

#include "check.hpp"
#include "mcp/json.hpp"
#include "mcp/wire_form.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool key_needs_escape(const std::string& key) {
    for (const char c : key)
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return true;
    return false;
}

bool has_escaped_key(const velto::Json& value) {
    if (value.is_object())
        for (const auto& [key, member] : value.items())
            if (key_needs_escape(key) || has_escaped_key(member)) return true;
    if (value.is_array())
        for (const velto::Json& element : value)
            if (has_escaped_key(element)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<velto::Json> value = velto::parse_json(text);
    if (velto::is_wire_form(text)) {
        FUZZ_REQUIRE(value.has_value());
        FUZZ_REQUIRE(velto::to_wire(*value) == text);
    }
    if (!value) return 0;
    const std::string wire = velto::to_wire(*value);
    FUZZ_REQUIRE(velto::is_wire_form(wire) || has_escaped_key(*value));
    return 0;
}
