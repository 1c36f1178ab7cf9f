// The `initialize` handshake, the per-request metadata of "2026-07-28"
// clients, and `server/discover`.

#include "protocol/lifecycle.hpp"

#include "protocol/envelope.hpp"

namespace velto {

// Answers both ways a client opens. initialize takes the version from its params, while
// server_discover relies on a flag of the kind check_request_meta returns. Both build on the same
// capabilities and instructions and finish through complete_result and then success_reply; a
// refusal comes back as a whole error reply.
Json supported_versions() {
    Json versions = Json::array();
    for (std::string_view version : SUPPORTED_VERSIONS) versions.push_back(version);
    return versions;
}

Json server_capabilities() { return {{"tools", Json::object()}}; }

Json initialize(Json id, const Json& params) {
    // Params that are not an object give end() here, so they fail the next test and get the same
    // error as a missing version.
    const auto version = params.is_object() ? params.find("protocolVersion") : params.end();
    if (version == params.end() || !version->is_string())
        return error_reply(std::move(id), INVALID_PARAMS, "initialize needs protocolVersion");
    Json result = {
        {"protocolVersion", *version},  // echoed as asked, whatever it names
        {"capabilities", server_capabilities()},
        {"serverInfo", server_info()},
        {"instructions", INSTRUCTIONS},
    };
    return success_reply(std::move(id), complete_result(std::move(result)));
}

Expected<bool, Json> check_request_meta(const Json& params) {
    // False means no such metadata, which is not an error: an empty `_meta`, or one without the
    // version key, ends here too.
    if (!params.is_object()) return false;
    const auto meta = params.find("_meta");
    if (meta == params.end() || !meta->is_object() || meta->empty()) return false;
    const auto version = meta->find("io.modelcontextprotocol/protocolVersion");
    if (version == meta->end()) return false;
    // The type is tested first because get_ref needs a string. Only METADATA_VERSION passes:
    // "2025-11-25" in this place gets -32022, although the supported list in that reply names it.
    if (!version->is_string() || version->get_ref<const std::string&>() != METADATA_VERSION)
        return Unexpected(error_reply(nullptr, UNSUPPORTED_PROTOCOL_VERSION, "Unsupported protocol version",
                                      Json{{"supported", supported_versions()}}));
    const auto capabilities = meta->find("io.modelcontextprotocol/clientCapabilities");
    if (capabilities == meta->end() || !capabilities->is_object())
        return Unexpected(
            error_reply(nullptr, INVALID_PARAMS, "2026-07-28 requests need clientCapabilities metadata"));
    return true;
}

Json server_discover(Json id, bool has_request_meta) {
    if (!has_request_meta)
        return error_reply(std::move(id), INVALID_PARAMS, "server/discover needs 2026-07-28 request metadata");
    Json result = {
        {"supportedVersions", supported_versions()},
        {"capabilities", server_capabilities()},
        {"instructions", INSTRUCTIONS},
        {"ttlMs", CACHE_TTL_MS},
        {"cacheScope", CACHE_SCOPE},
    };
    return success_reply(std::move(id), complete_result(std::move(result)));
}

}  // namespace velto
