#pragma once
// The JSON-RPC envelope every reply goes out in: the error codes, the
// success and error shapes, and the server's name in a result's "_meta".

#include "json/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velto {

inline constexpr int PARSE_ERROR = -32700;
inline constexpr int INVALID_REQUEST = -32600;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;
inline constexpr int UNSUPPORTED_PROTOCOL_VERSION = -32022;

Json server_info();
Json error_reply(Json id, int code, std::string_view message, std::optional<Json> data = std::nullopt);
Json success_reply(Json id, Json result);
// Marks a result complete and names the server in its "_meta".
Json complete_result(Json result);

}  // namespace velto
