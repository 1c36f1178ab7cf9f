#pragma once
// Kernels that escape a text for a JSON string a block of sixteen bytes at
// a time. Each copies blocks and escapes the ones it can; the caller escapes
// a block it stops at byte by byte (write_escaped_text). One kernel is
// chosen per process, the best this processor runs; tests run each.

#include <span>
#include <string_view>

namespace velto {

// Writes whole blocks of [p, end) escaped at `out`, moving it on, while
// `out` is at most `out_last` (which leaves room for one block grown
// sixfold, and a block more). Returns where in the text it stopped: before
// the last partial block, where the room ends, or before a block it leaves
// to the caller.
using EscapeBlocks = const char* (*)(const char* p, const char* end, char*& out, const char* out_last) noexcept;

struct EscapeKernel {
    std::string_view name;
    EscapeBlocks escape_blocks;
};

// The kernels compiled in that this processor runs, best first: "ssse3" on
// x86-64, "neon" on arm64, and last "scalar", which uses no SIMD and runs
// everywhere.
std::span<const EscapeKernel> escape_kernels() noexcept;

// The kernel in use: the first of escape_kernels() unless another was chosen.
const EscapeKernel& escape_kernel() noexcept;
// Chooses the kernel of that name; false when there is none here.
bool use_escape_kernel(std::string_view name) noexcept;

}  // namespace velto
