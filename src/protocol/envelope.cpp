// The JSON-RPC reply shapes, and the server's name.

#include "protocol/envelope.hpp"

namespace velto {

// The release's version, the CMake project's.
Json server_info() { return {{"name", "velto-mcp"}, {"version", VELTO_VERSION}}; }

Json error_reply(Json id, int code, std::string_view message, std::optional<Json> data) {
    Json error = {{"code", code}, {"message", message}};
    if (data) error["data"] = std::move(*data);
    return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"error", std::move(error)}};
}

Json success_reply(Json id, Json result) {
    return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(result)}};
}

Json complete_result(Json result) {
    // Both assignments replace what the result already holds under these keys, a whole `_meta`
    // included.
    result["resultType"] = "complete";
    result["_meta"] = {{"io.modelcontextprotocol/serverInfo", server_info()}};
    return result;
}

}  // namespace velto
