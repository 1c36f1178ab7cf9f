#pragma once
// Small helpers shared by the routes: query strings, numbers, hex and JSON replies.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace velto_node {

using Json = nlohmann::json;
using Param = std::pair<std::string, std::string>;
using Params = std::vector<Param>;

// A request target as received: path and query (without the '?'), both raw.
struct RawTarget {
    std::string path;
    std::string query;
};
RawTarget split_target(std::string_view target);

// Decodes %XX escapes and '+' (form encoding for a space).
std::string url_decode(std::string_view text);
std::string url_encode(std::string_view text);

// Query parameters decoded, in the order they were sent; empty segments skipped.
Params parse_query(std::string_view query);
const std::string* find_param(const Params& params, std::string_view name);

// The whole text as a decimal integer (an optional leading '-', nothing else).
std::optional<std::int64_t> parse_int(std::string_view text);

// Non-empty, even length, hex digits only.
bool is_hex(std::string_view text);
// Decodes even-length hex (empty allowed); nullopt when malformed.
std::optional<std::string> hex_decode(std::string_view text);
// Deterministic hex text of `bytes` bytes that looks like a hash of `seed`.
std::string digest_hex(std::string_view seed, std::size_t bytes);

// The request body. A request with neither Content-Length nor chunked encoding
// has none; httplib would instead wait for the connection to close.
std::string read_body(const httplib::Request& req, const httplib::ContentReader& reader);

// Serialises, replacing invalid UTF-8 (recorded bodies may hold any bytes).
std::string dump(const Json& value);

void reply_json(httplib::Response& res, int status, const Json& value);
// {"error":code,"message":message} merged with `extra`.
void reply_error(httplib::Response& res, int status, std::string_view code,
                 std::string_view message, const Json& extra = Json::object());

}  // namespace velto_node
