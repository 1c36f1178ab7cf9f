// The reply shapes and the lifecycle's checks where the router cannot show
// them: what a check hands back before the request's id is put in, and
// params of a type that no client line sends through the router's tests.

#include "protocol/envelope.hpp"
#include "protocol/lifecycle.hpp"

#include "shared/expected.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using velto::Json;

namespace {

const std::string SUPPORTED = R"({"supported":["2026-07-28","2025-11-25","2025-06-18"]})";

TEST(ErrorReply, CarriesDataOnlyWhenGivenANullOneIncluded) {
    EXPECT_EQ(velto::to_wire(velto::error_reply(3, velto::INVALID_PARAMS, "m")),
              R"({"error":{"code":-32602,"message":"m"},"id":3,"jsonrpc":"2.0"})");
    EXPECT_EQ(velto::to_wire(velto::error_reply("x", velto::PARSE_ERROR, "m", Json(nullptr))),
              R"({"error":{"code":-32700,"data":null,"message":"m"},"id":"x","jsonrpc":"2.0"})");
    EXPECT_EQ(velto::to_wire(velto::error_reply(nullptr, velto::UNSUPPORTED_PROTOCOL_VERSION, "m",
                                                Json::parse(SUPPORTED))),
              R"({"error":{"code":-32022,"data":)" + SUPPORTED + R"(,"message":"m"},"id":null,"jsonrpc":"2.0"})");
}

// Params or metadata of any type but an object are no metadata at all: the
// request is served as one of an older client.
TEST(RequestMeta, AnythingButAnObjectIsNoMetadata) {
    const char* params[] = {
        "null", "5", R"("_meta")", "true", "[]", R"([{"_meta":{"io.modelcontextprotocol/protocolVersion":1}}])",
        R"({"_meta":null})", R"({"_meta":[]})", R"({"_meta":7})",
        R"({"_meta":[{"io.modelcontextprotocol/protocolVersion":"2024-01-01"}]})",
        R"({"_meta":{"io.modelcontextprotocol/protocolVersion ":"2024-01-01"}})",
    };
    for (const char* text : params) {
        const velto::Expected<bool, Json> has_meta = velto::check_request_meta(Json::parse(text));
        ASSERT_TRUE(has_meta) << text;
        EXPECT_FALSE(*has_meta) << text;
    }
}

// A defective check's reply has no id yet: the router puts the request's in.
TEST(RequestMeta, DefectiveMetadataIsAnErrorReplyWithoutTheRequestsId) {
    const std::string V2026 = R"("io.modelcontextprotocol/protocolVersion":"2026-07-28")";
    const std::string unsupported = R"({"error":{"code":-32022,"data":)" + SUPPORTED +
                                    R"(,"message":"Unsupported protocol version"},"id":null,"jsonrpc":"2.0"})";
    const std::string no_capabilities = R"({"error":{"code":-32602,"message":"2026-07-28 requests need )"
                                        R"(clientCapabilities metadata"},"id":null,"jsonrpc":"2.0"})";
    const struct {
        std::string meta;
        std::string reply;
    } cases[] = {
        {R"("io.modelcontextprotocol/protocolVersion":"2026-07-28 ")", unsupported},
        {R"("io.modelcontextprotocol/protocolVersion":["2026-07-28"])", unsupported},
        {R"("io.modelcontextprotocol/protocolVersion":{})", unsupported},
        {V2026 + R"(,"io.modelcontextprotocol/clientCapabilities":[])", no_capabilities},
        {V2026 + R"(,"io.modelcontextprotocol/clientCapabilities":true)", no_capabilities},
        {V2026 + R"(,"clientCapabilities":{})", no_capabilities},
    };
    for (const auto& c : cases) {
        const velto::Expected<bool, Json> has_meta =
            velto::check_request_meta(Json::parse(R"({"_meta":{)" + c.meta + "}}"));
        ASSERT_FALSE(has_meta) << c.meta;
        EXPECT_EQ(velto::to_wire(has_meta.error()), c.reply) << c.meta;
    }
}

TEST(Initialize, EchoesTheVersionStringAsAskedAndNeedsParamsThatHoldOne) {
    EXPECT_EQ(velto::to_wire(velto::initialize("i", Json::parse(R"({"protocolVersion":"\u00e9\"\n\\"})"))),
              expected::initialize_reply(R"("i")", R"(")" "\xC3\xA9" R"(\"\n\\")"));
    for (const char* params : {"null", "5", R"("2025-06-18")", "true", R"({"protocolVersion":null})",
                               R"({"protocolVersion":{"v":"2025-06-18"}})", R"({"version":"2025-06-18"})"}) {
        EXPECT_EQ(velto::to_wire(velto::initialize(4, Json::parse(params))),
                  R"({"error":{"code":-32602,"message":"initialize needs protocolVersion"},"id":4,"jsonrpc":"2.0"})")
            << params;
    }
}

}  // namespace
