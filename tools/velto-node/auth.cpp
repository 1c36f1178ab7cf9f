/*
 * Loads user:token lines into a set and tells whether a request's Basic credentials are among
 * them. from_file() trims and checks the lines; allows() decodes the Authorization header back
 * into the same user:token text and looks up the whole string. Both sides must keep that one form,
 * or nothing matches. A default-built Auth skips the lookup and lets requests through.
 */
#include "auth.hpp"

#include <cctype>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "http_util.hpp"

namespace velto_node {

namespace {

// The result is a view into `text`, which must outlive it; blank input gives an empty view.
std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\r\n";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::optional<std::string> base64_decode(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    std::string out;
    unsigned bits = 0;
    int pending = 0;
    for (char c : text) {
        const int value = base64_value(c);
        if (value < 0) return std::nullopt;
        // Six bits enter per character and a byte leaves once eight are pending: for "YTpi", Y=24
        // and T=19 make 1555, and 1555 >> 4 is 97, 'a'; the 4 bits left over start the next byte,
        // ':'.
        bits = (bits << 6) | static_cast<unsigned>(value);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out += static_cast<char>((bits >> pending) & 0xffu);
        }
    }
    return out;
}

// The "user:token" carried by an Authorization header, if it is Basic.
std::optional<std::string> basic_credentials(const httplib::Request& req) {
    if (!req.has_header("Authorization")) return std::nullopt;
    const std::string header = req.get_header_value("Authorization");
    const auto space = header.find(' ');
    if (space == std::string::npos) return std::nullopt;
    std::string scheme = header.substr(0, space);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "basic") return std::nullopt;
    return base64_decode(trim(std::string_view(header).substr(space + 1)));
}

}  // namespace

Auth Auth::from_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read auth file " + path);
    Auth auth;
    // Set before the lines are read, so a file holding only comments denies every request.
    auth.required_ = true;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const auto entry = trim(line);
        if (entry.empty() || entry.front() == '#') continue;
        const auto colon = entry.find(':');
        // Only the first colon counts: "a:b:c" passes, while "user", "user:" and ":token" throw.
        if (colon == 0 || colon == std::string_view::npos || colon + 1 == entry.size()) {
            throw std::runtime_error(path + ":" + std::to_string(number) +
                                     ": expected user:token");
        }
        auth.credentials_.emplace(entry);
    }
    return auth;
}

bool Auth::allows(const httplib::Request& req) const {
    if (!required_) return true;
    const auto credentials = basic_credentials(req);
    return credentials && credentials_.contains(*credentials);
}

void Auth::reject(const httplib::Request& req, httplib::Response& res) {
    const bool sent = req.has_header("Authorization");
    reply_error(res, 401, "unauthorized",
                sent ? "the credentials sent are not accepted by this node"
                     : "this node requires HTTP Basic credentials");
    res.set_header("WWW-Authenticate", "Basic realm=\"velto\"");
}

}  // namespace velto_node
