// The escape kernels: byte shuffles (SSSE3 on x86-64 processors that have
// it, NEON on arm64) and a scalar one that runs everywhere; one is chosen
// per process.

#include "platform/escape_kernels.hpp"

#include "platform/simd.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(VELTO_SIMD_SSE2)
#include <cpuid.h>
#include <tmmintrin.h>
#endif

namespace velto {
namespace {

constexpr std::size_t BLOCK = 16;

// Copies the blocks that need no escape, one byte at a time, and stops at
// the first that does.
const char* escape_blocks_scalar(const char* p, const char* end, char*& out, const char* out_last) noexcept {
    char* cursor = out;
    for (; end - p >= static_cast<std::ptrdiff_t>(BLOCK) && cursor <= out_last; p += BLOCK, cursor += BLOCK) {
        if (scalar::find_escaped_byte(p, p + BLOCK) != p + BLOCK) break;
        std::memcpy(cursor, p, BLOCK);
    }
    out = cursor;
    return p;
}

#if defined(VELTO_SIMD_SSE2) || defined(VELTO_SIMD_NEON)

using simd::Lanes;

// The one instruction the shuffle kernel needs beyond the scans: the lanes of
// `source` at the indexes in `control`, zero for an index of 0x80. SSSE3
// (every x86-64 processor since 2008 but the first) is asked of the
// processor; arm64 always has NEON, whose table lookup gives zero for any
// index past the sixteenth.
#if defined(VELTO_SIMD_SSE2)
#define VELTO_SHUFFLES __attribute__((target("ssse3")))
constexpr std::string_view SHUFFLE_KERNEL = "ssse3";
// By cpuid itself (leaf 1, ECX bit 9): __builtin_cpu_supports reads a table
// of the compiler's runtime library that not every runtime has (zig's for
// macOS lacks it).
bool processor_shuffles() noexcept {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_SSSE3) != 0;
}
VELTO_SHUFFLES Lanes shuffle(Lanes source, Lanes control) noexcept {
    return reinterpret_cast<Lanes>(
        _mm_shuffle_epi8(reinterpret_cast<__m128i>(source), reinterpret_cast<__m128i>(control)));
}
#else
#define VELTO_SHUFFLES
constexpr std::string_view SHUFFLE_KERNEL = "neon";
bool processor_shuffles() noexcept { return true; }
Lanes shuffle(Lanes source, Lanes control) noexcept { return vqtbl1q_u8(source, control); }
#endif

// With shuffles, a block whose escapes all take two bytes is written without
// a branch per escape: each half of it is shuffled into place with a
// backslash before each escaped byte, by a control looked up from the half's mask.
struct Expansion {
    alignas(16) std::array<std::uint8_t, BLOCK> control;
    std::size_t length;
};

// Shuffle sources are eight bytes of text, then eight backslashes.
constexpr std::array<Expansion, 256> make_expansions() {
    std::array<Expansion, 256> expansions{};
    for (std::size_t mask = 0; mask < 256; ++mask) {
        std::size_t at = 0;
        for (std::uint8_t i = 0; i < 8; ++i) {
            if ((mask >> i) & 1) expansions[mask].control[at++] = 8;
            expansions[mask].control[at++] = i;
        }
        for (std::size_t rest = at; rest < BLOCK; ++rest) expansions[mask].control[rest] = 0x80;  // zero
        expansions[mask].length = at;
    }
    return expansions;
}
constexpr std::array<Expansion, 256> EXPANSIONS = make_expansions();

VELTO_SHUFFLES char* expand_half(std::uint64_t half, unsigned mask, char* out) noexcept {
    using Words = std::uint64_t __attribute__((vector_size(16)));
    const Words source = {half, 0x5C5C5C5C5C5C5C5C};  // eight backslashes
    const Expansion& expansion = EXPANSIONS[mask];
    const Lanes control = simd::load(reinterpret_cast<const char*>(expansion.control.data()));
    const Lanes expanded = shuffle(reinterpret_cast<Lanes>(source), control);
    std::memcpy(out, &expanded, BLOCK);
    return out + expansion.length;
}

// The block's control bytes that have a one-letter escape, turned into that
// letter, or nothing when it holds another control byte.
VELTO_SHUFFLES bool letters_for_controls(Lanes& block) noexcept {
    const unsigned controls = simd::lane_mask(reinterpret_cast<Lanes>(block < 0x20));
    if (controls == 0) return true;
    Lanes letters{};
    unsigned lettered = 0;
    const auto letter = [&](std::uint8_t c, char name) {
        const auto is = reinterpret_cast<Lanes>(block == c);
        lettered |= simd::lane_mask(is);
        letters |= is & static_cast<std::uint8_t>(name - c);
    };
    letter('\b', 'b');
    letter('\t', 't');
    letter('\n', 'n');
    letter('\f', 'f');
    letter('\r', 'r');
    if ((controls & ~lettered) != 0) return false;
    block += letters;
    return true;
}

// The cursor stays in a register: the output may alias the caller's own
// cursor, so moving that one would store and load it for every block.
VELTO_SHUFFLES const char* escape_blocks_shuffled(const char* p, const char* end, char*& out,
                                                  const char* out_last) noexcept {
    char* cursor = out;
    for (; end - p >= static_cast<std::ptrdiff_t>(BLOCK) && cursor <= out_last; p += BLOCK) {
        Lanes block = simd::load(p);
        const unsigned mask = simd::lane_mask(simd::escaped_lanes(block));
        if (mask == 0) {
            std::memcpy(cursor, &block, BLOCK);
            cursor += BLOCK;
            continue;
        }
        if (!letters_for_controls(block)) break;  // a \u00xx escape, left to the caller
        std::uint64_t halves[2];
        std::memcpy(halves, &block, BLOCK);
        cursor = expand_half(halves[0], mask & 0xFF, cursor);
        cursor = expand_half(halves[1], mask >> 8, cursor);
    }
    out = cursor;
    return p;
}

#endif

std::vector<EscapeKernel> supported_kernels() {
    std::vector<EscapeKernel> kernels;
#if defined(VELTO_SIMD_SSE2) || defined(VELTO_SIMD_NEON)
    if (processor_shuffles()) kernels.push_back({SHUFFLE_KERNEL, escape_blocks_shuffled});
#endif
    kernels.push_back({"scalar", escape_blocks_scalar});
    return kernels;
}

const std::vector<EscapeKernel>& kernels() {
    static const std::vector<EscapeKernel> supported = supported_kernels();
    return supported;
}

std::atomic<const EscapeKernel*> chosen{nullptr};

}  // namespace

std::span<const EscapeKernel> escape_kernels() noexcept { return kernels(); }

const EscapeKernel& escape_kernel() noexcept {
    const EscapeKernel* kernel = chosen.load(std::memory_order_relaxed);
    return kernel != nullptr ? *kernel : kernels().front();
}

bool use_escape_kernel(std::string_view name) noexcept {
    for (const EscapeKernel& kernel : kernels()) {
        if (kernel.name != name) continue;
        chosen.store(&kernel, std::memory_order_relaxed);
        return true;
    }
    return false;
}

}  // namespace velto
