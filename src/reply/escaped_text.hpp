#pragma once
// A text written into a reply as a JSON string, quotation marks included,
// escaped sixteen bytes at a time.

#include "reply/chunked_output.hpp"

#include <string_view>

namespace velto {

void write_escaped_text(ChunkedOutput& out, std::string_view text) noexcept;

}  // namespace velto
