// The escape kernels: SSSE3 shuffles on x86-64 processors that have them,
// and a portable one that copies plain blocks; one is chosen per process.

#include "platform/escape_kernels.hpp"

#include "platform/simd.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

namespace velto {
namespace {

constexpr std::size_t BLOCK = 16;

// Copies the blocks that need no escape and stops at the first that does.
const char* copy_plain_blocks(const char* p, const char* end, char*& out, const char* out_last) noexcept {
    char* cursor = out;
    for (; end - p >= static_cast<std::ptrdiff_t>(BLOCK) && cursor <= out_last; p += BLOCK, cursor += BLOCK) {
        if (escaped_bytes_at(p) != 0) break;
        std::memcpy(cursor, p, BLOCK);
    }
    out = cursor;
    return p;
}

#if defined(__x86_64__)

// With SSSE3 (every x86-64 processor since 2008 but the first), a block
// whose escapes all take two bytes is written without a branch per escape:
// each half of it is shuffled into place with a backslash before each
// escaped byte, by a control looked up from the half's mask.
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

__attribute__((target("ssse3"))) char* expand_half(__m128i source, unsigned mask, char* out) noexcept {
    const Expansion& expansion = EXPANSIONS[mask];
    const __m128i control = _mm_load_si128(reinterpret_cast<const __m128i*>(expansion.control.data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(source, control));
    return out + expansion.length;
}

// The block's control bytes that have a one-letter escape, turned into that
// letter, or nothing when it holds another control byte.
__attribute__((target("ssse3"))) bool letters_for_controls(__m128i& block, unsigned control_mask) noexcept {
    __m128i letters = _mm_setzero_si128();
    unsigned lettered = 0;
    const auto letter = [&](char c, char name) {
        const __m128i is = _mm_cmpeq_epi8(block, _mm_set1_epi8(c));
        lettered |= static_cast<unsigned>(_mm_movemask_epi8(is));
        letters = _mm_or_si128(letters, _mm_and_si128(is, _mm_set1_epi8(static_cast<char>(name - c))));
    };
    letter('\b', 'b');
    letter('\t', 't');
    letter('\n', 'n');
    letter('\f', 'f');
    letter('\r', 'r');
    if ((control_mask & ~lettered) != 0) return false;
    block = _mm_add_epi8(block, letters);
    return true;
}

// The cursor stays in a register: the output may alias the caller's own
// cursor, so moving that one would store and load it for every block.
__attribute__((target("ssse3"))) const char* escape_blocks_ssse3(const char* p, const char* end, char*& out,
                                                                  const char* out_last) noexcept {
    const __m128i backslashes = _mm_set1_epi8('\\');
    char* cursor = out;
    for (; end - p >= static_cast<std::ptrdiff_t>(BLOCK) && cursor <= out_last; p += BLOCK) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned mask = escaped_bytes_at(p);
        if (mask == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cursor), bytes);
            cursor += BLOCK;
            continue;
        }
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
        const auto control_mask = static_cast<unsigned>(_mm_movemask_epi8(control));
        if (control_mask != 0 && !letters_for_controls(bytes, control_mask)) break;  // a \u00xx escape
        cursor = expand_half(_mm_unpacklo_epi64(bytes, backslashes), mask & 0xFF, cursor);
        cursor = expand_half(_mm_unpackhi_epi64(bytes, backslashes), mask >> 8, cursor);
    }
    out = cursor;
    return p;
}

#endif

std::vector<EscapeKernel> supported_kernels() {
    std::vector<EscapeKernel> kernels;
#if defined(__x86_64__)
    if (__builtin_cpu_supports("ssse3")) kernels.push_back({"ssse3", escape_blocks_ssse3});
#endif
    kernels.push_back({"portable", copy_plain_blocks});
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
