// curl's output (body, line feed, status text) split into a response, checked
// against a plain restatement of the rules: strict UTF-8, the last line feed
// splits, the status is Unicode-white-space-trimmed, "+"? digits, <= 65535.

#include "check.hpp"
#include "node/curl_run.hpp"
#include "json/utf8.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool is_white_space(char32_t c) {
    static const char32_t singles[] = {0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t s : singles)
        if (c == s) return true;
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A);
}

// Code points of valid UTF-8 text, each with the byte length it came from.
std::vector<std::pair<char32_t, std::size_t>> code_points(std::string_view text) {
    std::vector<std::pair<char32_t, std::size_t>> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? lead : lead & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.emplace_back(c, n);
        i += n;
    }
    return out;
}

std::string_view reference_trim(std::string_view text) {
    auto points = code_points(text);
    std::size_t front = 0;
    std::size_t back = 0;
    std::size_t i = 0;
    for (; i < points.size() && is_white_space(points[i].first); ++i) front += points[i].second;
    for (std::size_t j = points.size(); j > i && is_white_space(points[j - 1].first); --j) back += points[j - 1].second;
    return text.substr(front, text.size() - front - back);
}

std::optional<std::uint16_t> reference_status(std::string_view text) {
    text = reference_trim(text);
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// The UTF-8 check of output read in pieces, which the input's own bytes
// choose, gives the verdict of the check of the whole.
void check_in_pieces(std::string_view output) {
    velto::Utf8Stream stream;
    for (std::size_t end = 0; end < output.size();) {
        end = std::min(output.size(), end + 1 + static_cast<unsigned char>(output[end]) % 7);
        stream.check_more(output.substr(0, end));
    }
    FUZZ_REQUIRE(stream.valid(output) == velto::is_valid_utf8(output));
}

std::string_view message_of(const velto::Result<velto::NodeResponse>& result) {
    return result ? std::string_view() : std::string_view(result.error().message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string output(reinterpret_cast<const char*>(data), size);
    // The status reader must cope with any bytes, even though it is only
    // handed text that has passed the UTF-8 check.
    (void)velto::parse_http_status(output);

    const velto::Result<velto::NodeResponse> result = velto::parse_curl_output(output);
    check_in_pieces(output);
    if (!velto::is_valid_utf8(output)) {
        FUZZ_REQUIRE(message_of(result) == "the velto node returned non-UTF-8 data");
        return 0;
    }
    const std::size_t lf = output.rfind('\n');
    if (lf == std::string::npos) {
        FUZZ_REQUIRE(message_of(result) == "curl returned no HTTP status");
        return 0;
    }
    const std::string_view status_text = std::string_view(output).substr(lf + 1);
    const std::optional<std::uint16_t> expected = reference_status(status_text);
    FUZZ_REQUIRE(velto::parse_http_status(status_text) == expected);
    if (!expected) {
        FUZZ_REQUIRE(message_of(result) == "curl returned an invalid HTTP status");
        return 0;
    }
    FUZZ_REQUIRE(result.has_value());
    FUZZ_REQUIRE(result->status == *expected);
    FUZZ_REQUIRE(result->body.text() == std::string_view(output).substr(0, lf));
    return 0;
}
