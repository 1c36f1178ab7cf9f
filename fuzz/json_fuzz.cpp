// The JSON reader on arbitrary bytes, and the round trip of what it accepts:
// the wire text of a parsed value reads back as the same value and is
// written again as the same text, whether the value is kept or used up.

#include "check.hpp"
#include "json/json.hpp"
#include "json/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::size_t depth_of(const velto::Json& value) {
    if (!value.is_structured()) return 0;
    std::size_t deepest = 0;
    for (const velto::Json& child : value) deepest = std::max(deepest, depth_of(child));
    return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<velto::Json> value = velto::parse_json(text);
    if (!value) return 0;

    FUZZ_REQUIRE(velto::is_valid_utf8(text));
    FUZZ_REQUIRE(depth_of(*value) <= velto::MAX_JSON_DEPTH);

    const std::string wire = velto::to_wire(*value);
    // A reply is one line of UTF-8, whatever the value holds.
    FUZZ_REQUIRE(velto::is_valid_utf8(wire));
    FUZZ_REQUIRE(wire.find('\n') == std::string::npos);
    FUZZ_REQUIRE(wire.find('\r') == std::string::npos);

    const std::optional<velto::Json> again = velto::parse_json(wire);
    FUZZ_REQUIRE(again.has_value());
    FUZZ_REQUIRE(*again == *value);
    FUZZ_REQUIRE(velto::to_wire(*again) == wire);
    velto::Json consumed = *value;
    FUZZ_REQUIRE(velto::to_wire(std::move(consumed)) == wire);
    return 0;
}
