/*
 * Turns raw request text into values the routes can use and writes JSON replies. Text is cut at
 * its separators while still encoded and only then decoded, so an escaped '&' or '=' stays inside
 * its value. The parsers report malformed input as nullopt and send nothing themselves; the caller
 * picks the reply. Both reply helpers end in dump, so one rule for bad UTF-8 covers them.
 */
#include "http_util.hpp"

#include <cctype>
#include <charconv>

namespace velto_node {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : text) {
        // Without the cast, a byte of 0x80 or above would sign-extend where char is signed and
        // change the upper bits of the hash.
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

}  // namespace

RawTarget split_target(std::string_view target) {
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) return {std::string(target), {}};
    return {std::string(target.substr(0, mark)), std::string(target.substr(mark + 1))};
}

std::string url_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // Both digits must lie inside the text, so "%4" at the end stays literal. Skipping
            // them keeps a decoded character from being read again: "%2B" gives '+', not a space.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;  // a stray '%' stays as it came
        }
    }
    return out;
}

std::string url_encode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += digits[u >> 4];
            out += digits[u & 0x0f];
        }
    }
    return out;
}

Params parse_query(std::string_view query) {
    Params params;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto segment = query.substr(0, amp);
        // An ampersand at the end leaves an empty rest, which ends the loop. "a=1&&b" yields a
        // with "1" and b with an empty value.
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (segment.empty()) continue;
        // Only the first '=' separates, so "k=a=b" gives the value "a=b".
        const auto eq = segment.find('=');
        if (eq == std::string_view::npos) {
            params.emplace_back(url_decode(segment), std::string{});
        } else {
            params.emplace_back(url_decode(segment.substr(0, eq)),
                                url_decode(segment.substr(eq + 1)));
        }
    }
    return params;
}

const std::string* find_param(const Params& params, std::string_view name) {
    for (const auto& [key, value] : params) {
        // The first of several equal names wins. The pointer refers into params and lasts only as
        // long as that vector stays unchanged.
        if (key == name) return &value;
    }
    return nullptr;
}

std::optional<std::int64_t> parse_int(std::string_view text) {
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so ptr short of end rejects "12x"; a
    // value beyond 64 bits sets ec.
    if (text.empty() || ec != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

bool is_hex(std::string_view text) {
    return !text.empty() && hex_decode(text).has_value();
}

std::optional<std::string> hex_decode(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_value(text[i]);
        const int lo = hex_value(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::string digest_hex(std::string_view seed, std::size_t bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::uint64_t state = fnv1a(seed);
    std::string out;
    out.reserve(bytes * 2);
    // One word gives 16 digits, lowest four bits first. For 20 bytes the loop needs 40 digits: two
    // full words and 8 digits of a third.
    while (out.size() < bytes * 2) {
        std::uint64_t word = splitmix64(state);
        for (int i = 0; i < 16 && out.size() < bytes * 2; ++i, word >>= 4) {
            out += digits[word & 0x0f];
        }
    }
    return out;
}

std::string read_body(const httplib::Request& req, const httplib::ContentReader& reader) {
    std::string body;
    const bool chunked = req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
    if (!req.has_header("Content-Length") && !chunked) return body;
    reader([&body](const char* data, std::size_t length) {
        body.append(data, length);
        return true;
    });
    return body;
}

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void reply_json(httplib::Response& res, int status, const Json& value) {
    res.status = status;
    res.set_content(dump(value), "application/json");
}

void reply_error(httplib::Response& res, int status, std::string_view code,
                 std::string_view message, const Json& extra) {
    // The two fields below are set after this copy, so they win over equal keys in extra, which
    // must be an object for the string keys to work.
    Json doc = extra;
    doc["error"] = code;
    doc["message"] = message;
    reply_json(res, status, doc);
}

}  // namespace velto_node
