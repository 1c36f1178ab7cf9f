// A text escaped into a reply: blocks by the kernel, the rest byte by byte.

#include "reply/escaped_text.hpp"

#include "json/text_escape.hpp"
#include "platform/simd.hpp"

namespace velto {
namespace {

constexpr std::size_t BLOCK = 16;
// One block at most grows sixfold, and a kernel's last copy may write a whole block.
constexpr std::size_t BLOCK_ROOM = BLOCK * 6 + BLOCK;
static_assert(BLOCK_ROOM <= ChunkedOutput::MAX_ROOM);

// Byte by byte, for a block the kernel leaves and the last bytes.
char* escape_bytes(const char* p, const char* end, char* out) noexcept {
    for (; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (is_escaped_byte(c)) out = write_escape(c, out);
        else *out++ = *p;
    }
    return out;
}

}  // namespace

void write_escaped_text(ChunkedOutput& out, std::string_view text, const EscapeKernel& kernel) noexcept {
    out.append("\"");
    const char* p = text.data();
    const char* const end = p + text.size();
    while (end - p >= static_cast<std::ptrdiff_t>(BLOCK)) {
        char* cursor = out.room(BLOCK_ROOM);
        const char* const last = out.room_end() - BLOCK_ROOM;
        p = kernel.escape_blocks(p, end, cursor, last);
        if (end - p >= static_cast<std::ptrdiff_t>(BLOCK) && cursor <= last) {
            cursor = escape_bytes(p, p + BLOCK, cursor);
            p += BLOCK;
        }
        out.advance_to(cursor);
    }
    out.advance_to(escape_bytes(p, end, out.room(BLOCK_ROOM)));
    out.append("\"");
}

}  // namespace velto
