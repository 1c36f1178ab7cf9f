#pragma once
// A text written into a reply as a JSON string, quotation marks included,
// escaped a block of sixteen bytes at a time by the process's escape kernel.

#include "platform/escape_kernels.hpp"
#include "reply/chunked_output.hpp"

#include <string_view>

namespace velto {

void write_escaped_text(ChunkedOutput& out, std::string_view text,
                        const EscapeKernel& kernel = escape_kernel()) noexcept;

}  // namespace velto
