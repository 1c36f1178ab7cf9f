#pragma once
// Texts that tests in several files expect or build, written once: the
// server's name and version on the wire, the start of every curl argument list, the
// `initialize` reply, and nested JSON for the depth limit.

#include <cstddef>
#include <string>
#include <vector>

namespace expected {

// The CMake project's version, which the build under test reports.
inline const std::string VERSION = VELTO_VERSION;
inline const std::string SERVER_INFO = R"({"name":"velto-mcp","version":")" + VERSION + R"("})";
// The "_meta" member of every result.
inline const std::string META = R"("_meta":{"io.modelcontextprotocol/serverInfo":)" + SERVER_INFO + "}";

// The arguments every curl run starts with; the method comes next.
inline const std::vector<std::string> CURL_ARGUMENT_PREFIX = {"-sS", "-w", "\n%{http_code}", "--config", "-", "-X"};

// The reply line (without its line feed) to an `initialize` asking for `version_json`.
inline std::string initialize_reply(const std::string& id, const std::string& version_json) {
    return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{)" + META +
           R"(,"capabilities":{"tools":{}},"instructions":"Use signed operations for writes; git push is the )"
           R"(compatibility path.","protocolVersion":)" +
           version_json + R"(,"resultType":"complete","serverInfo":)" + SERVER_INFO + "}}";
}

// Arrays, and objects, nested `depth` deep.
inline std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }
inline std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 1; i < depth; ++i) text += "{\"a\":";
    text += "{}";
    return text + std::string(depth - 1, '}');
}

}  // namespace expected
