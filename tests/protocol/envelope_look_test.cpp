// The look at a line's envelope without a tree, held to what the tree reads.

#include "protocol/envelope_look.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// While a call runs, lines are looked at without a tree: the look must read
// each envelope as the tree does, the last of a repeated member included.
TEST(EnvelopeLook, ReadsTheEnvelopeAsTheTreeDoes) {
    // Expected results are compared as JSON source text, not as decoded values. A row for an
    // invalid envelope gives just the line and false, which leaves the other members at their
    // empty defaults.
    struct Row {
        std::string line;
        bool valid;
        // Quotes and number spelling are kept: the string id a is expected as "a" with its quotes,
        // and 1.0 stays 1.0 rather than becoming 1.
        std::optional<std::string> id;  // the rest only for a valid envelope
        bool call;
        // Follows the method alone: it holds even when the line also has an id, or when params
        // name no usable request.
        bool cancellation;
        // The raw text of a scalar requestId directly inside an object params, so 5 and "5" stay
        // distinct and null is the text null. An object as the value, a requestId nested deeper or
        // params that are an array give nullopt. The method does not matter: the progress row
        // still expects 5.
        std::optional<std::string> request_id;
    };
    // Left open after the params key, so each row adds the params value and the closing brace.
    const std::string CANCEL = R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":)";
    // Order decides the repeated members: id {} then 7 is valid with id 7, while 7 then {} is
    // invalid. A later params replaces the earlier one whole, so requestId 5 followed by empty
    // params leaves no request id.
    const Row rows[] = {
        {R"({"jsonrpc":"2.0","id":"a","method":"tools/call"})", true, R"("a")", true, false, std::nullopt},
        {R"({"jsonrpc":"2.0","id":1.0,"method":"ping"})", true, "1.0", false, false, std::nullopt},
        {R"({"jsonrpc":"2.0","id":[1],"method":"tools/call"})", false},
        {R"({"jsonrpc":"2.0","id":null,"method":"tools/call"})", false},
        {R"({"jsonrpc":"2.0","id":{},"id":7,"method":"tools/call"})", true, "7", true, false, std::nullopt},
        {R"({"jsonrpc":"2.0","id":7,"id":{},"method":"tools/call"})", false},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","method":"ping"})", true, "1", false, false, std::nullopt},
        {R"({"jsonrpc":"2.0","jsonrpc":"1.0","id":1,"method":"tools/call"})", false},
        {R"({"jsonrpc":"1.0","id":1,"method":"tools/call"})", false},
        {R"({"jsonrpc":"2.0","id":1,"method":["tools/call"]})", false},
        {R"([{"jsonrpc":"2.0","id":1,"method":"tools/call"}])", false},
        {CANCEL + R"({"requestId":5}})", true, std::nullopt, false, true, "5"},
        {CANCEL + R"({"requestId":"5"}})", true, std::nullopt, false, true, R"("5")"},
        {CANCEL + R"({"requestId":true}})", true, std::nullopt, false, true, "true"},
        {CANCEL + R"({"requestId":null}})", true, std::nullopt, false, true, "null"},
        {CANCEL + R"({"requestId":{"a":1}}})", true, std::nullopt, false, true, std::nullopt},
        {CANCEL + R"({"x":{"requestId":5}}})", true, std::nullopt, false, true, std::nullopt},
        {CANCEL + R"([{"requestId":5}]})", true, std::nullopt, false, true, std::nullopt},
        {CANCEL + R"({"requestId":5},"params":{"requestId":6}})", true, std::nullopt, false, true, "6"},
        {CANCEL + R"({"requestId":5},"params":{}})", true, std::nullopt, false, true, std::nullopt},
        {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"requestId":5,"note":"cancelled"}})", true,
         std::nullopt, false, false, "5"},
        {R"({"jsonrpc":"1.0","method":"notifications/cancelled","params":{"requestId":5}})", false},
        {R"({"jsonrpc":"2.0","id":9,"method":"notifications/cancelled","params":{"requestId":5}})", true, "9", false,
         true, "5"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const std::optional<velto::EnvelopeLook> look = velto::look_at_envelope(row.line);
        // An invalid envelope, even an array around a call, still yields a look. The assertion
        // also guards the dereferences below.
        ASSERT_TRUE(look);
        EXPECT_EQ(look->valid, row.valid);
        if (!row.valid) continue;
        // The id text counts only when has_id is set; otherwise the row must expect none.
        EXPECT_EQ(look->has_id ? std::optional<std::string>(look->id) : std::nullopt, row.id);
        EXPECT_EQ(look->is_call, row.call);
        EXPECT_EQ(look->is_cancellation, row.cancellation);
        EXPECT_EQ(look->request_id, row.request_id);
    }
}

// Text after the value, a second value, a missing closing brace and an empty line each give no
// look at all, unlike well-formed JSON that is a bad envelope, which gives one with valid false.
TEST(EnvelopeLook, NoneForALineThatIsNotOneJsonValue) {
    for (const char* line : {R"({"jsonrpc":"2.0","id":1,"method":"tools/call"} x)",
                             R"({"jsonrpc":"2.0","id":1,"method":"tools/call"}{})",
                             R"({"jsonrpc":"2.0","id":1,"method":"tools/call")", "", "not json"}) {
        EXPECT_FALSE(velto::look_at_envelope(line)) << line;
    }
}

}  // namespace
