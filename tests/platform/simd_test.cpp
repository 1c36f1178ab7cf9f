// The byte scans and escape kernels compiled in, against the scans one byte
// at a time and the escape of each byte on its own: every byte value at
// every place of two blocks and a shorter tail, over backgrounds of plain
// text, of JSON space, of bytes with the high bit set and of escapes.

#include "json/text_escape.hpp"
#include "platform/escape_kernels.hpp"
#include "platform/simd.hpp"
#include "reply/chunked_output.hpp"
#include "reply/escaped_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::size_t TEXT_BYTES = 40;

std::string repeated(std::string_view pattern, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += pattern;
    return text.substr(0, bytes);
}

// Each background with each byte value at each place in turn.
template <class Check>
void for_every_byte_at_every_place(const std::vector<std::string_view>& patterns, Check check) {
    for (const std::string_view pattern : patterns) {
        const std::string background = repeated(pattern, TEXT_BYTES);
        for (unsigned value = 0; value < 256; ++value) {
            for (std::size_t place = 0; place < TEXT_BYTES; ++place) {
                std::string text = background;
                text[place] = static_cast<char>(value);
                check(text);
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

std::string escaped_byte_by_byte(std::string_view text) {
    std::string escaped = "\"";
    for (const char c : text) {
        char escape[8];
        const auto byte = static_cast<unsigned char>(c);
        if (velto::is_escaped_byte(byte)) escaped.append(escape, velto::write_escape(byte, escape));
        else escaped += c;
    }
    return escaped + "\"";
}

TEST(ByteScans, FindWhatTheScansOneByteAtATimeFind) {
    for_every_byte_at_every_place({"abcdefgh", " \t\n\r", "\x80\xbf\xc3\xa9\xff\x7f"}, [](const std::string& text) {
        const char* const p = text.data();
        for (const int at : {0, 16, 24})
            ASSERT_EQ(velto::escaped_bytes_at(p + at), velto::scalar::escaped_bytes_at(p + at)) << at;
        for (const std::size_t size : {TEXT_BYTES, std::size_t{31}}) {  // the second block whole, then cut short
            ASSERT_EQ(velto::find_escaped_byte(p, p + size), velto::scalar::find_escaped_byte(p, p + size));
            ASSERT_EQ(velto::skip_json_space(p, p + size), velto::scalar::skip_json_space(p, p + size));
        }
    });
}

TEST(ByteScans, MaskEveryByteOfABlockInItsPlace) {
    std::string bytes;
    for (unsigned value = 0; value < 256 + 16; ++value) bytes += static_cast<char>(value);
    for (std::size_t at = 0; at < 256; ++at)
        ASSERT_EQ(velto::escaped_bytes_at(bytes.data() + at), velto::scalar::escaped_bytes_at(bytes.data() + at)) << at;
}

// Each kernel writes a text as its bytes escaped one by one, into output
// whose room ends at any place, as a small buffer makes it.
TEST(EscapeKernels, EscapeAsEachByteOnItsOwn) {
    ASSERT_EQ(velto::escape_kernels().back().name, "scalar");
    for (const velto::EscapeKernel& kernel : velto::escape_kernels()) {
        SCOPED_TRACE(kernel.name);
        for (const std::size_t capacity : {velto::ChunkedOutput::MIN_CAPACITY, std::size_t{4096}}) {
            velto::ChunkedOutput out(capacity);
            std::string written;
            const velto::ReplySink sink = [&](std::string_view piece) {
                written += piece;
                return 0;
            };
            const auto expect_escaped = [&](const std::string& text) {
                written.clear();
                out.start(sink);
                velto::write_escaped_text(out, text, kernel);
                ASSERT_EQ(out.finish(), 0);
                ASSERT_EQ(written, escaped_byte_by_byte(text)) << "in a buffer of " << capacity;
            };
            for_every_byte_at_every_place({"abcdefgh", "\x80\xbf\xc3\xa9\xff\x7f", "\"\\\b\f\n\r\t"}, expect_escaped);
            std::string every_byte;
            for (unsigned value = 0; value < 4096; ++value) every_byte += static_cast<char>(value * 7);
            expect_escaped(every_byte);
            expect_escaped(repeated("\"\\\n", 4096));  // every block grows to twice its size
        }
    }
}

}  // namespace
