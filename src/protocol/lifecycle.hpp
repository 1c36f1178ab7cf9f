#pragma once
// Both client generations: the `initialize` handshake, and the "2026-07-28"
// scheme with per-request metadata and `server/discover`.

#include "json/json.hpp"
#include "platform/result.hpp"

#include <array>
#include <string_view>

namespace velto {

inline constexpr std::array<std::string_view, 3> SUPPORTED_VERSIONS = {"2026-07-28", "2025-11-25",
                                                                       "2025-06-18"};
inline constexpr std::string_view METADATA_VERSION = "2026-07-28";
inline constexpr std::string_view INSTRUCTIONS =
    "Use signed operations for writes; git push is the compatibility path.";
inline constexpr int CACHE_TTL_MS = 300000;
inline constexpr std::string_view CACHE_SCOPE = "public";

Json supported_versions();
Json server_capabilities();

Json initialize(Json id, const Json& params);

// Whether the request carries valid "2026-07-28" metadata, or the error reply
// (with a null id) for metadata that is present but defective.
Expected<bool, Json> check_request_meta(const Json& params);

Json server_discover(Json id, bool has_request_meta);

}  // namespace velto
