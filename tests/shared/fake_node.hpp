#pragma once
// A node in the test's own process: it stands where curl would run, records
// every command it is handed and reads the body file while curl would have,
// then gives the answer it was set. The tool-call and router tests share it,
// with what they expect of the commands and replies it sees.

#include "reply/reply.hpp"
#include "shared/expected.hpp"
#include "tools/tool_call.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace shared {

inline const velto::NodeTarget TARGET{"http://node.test", velto::Credentials{"alice", "s3cret"}};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("no body file at " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file named by "--data-binary" "@path", if the command has one.
inline std::optional<std::string> body_file_of(const velto::CurlCommand& command) {
    const auto& args = command.args;
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--data-binary" && args[i + 1].starts_with('@')) return args[i + 1].substr(1);
    return std::nullopt;
}

// The reply as the client reads it: its line, written as the loop writes it.
inline velto::Json reply_value(velto::Reply reply) {
    const std::string line = velto::reply_line(std::move(reply));
    EXPECT_TRUE(line.ends_with('\n') && line.find('\n') == line.size() - 1) << line;
    return velto::Json::parse(line);
}

class FakeNode {
public:
    velto::Result<velto::NodeResponse> answer = velto::NodeResponse{200, "{}"};
    std::vector<velto::CurlCommand> commands;
    std::vector<std::string> bodies;  // the body files, read while curl would have run
    std::vector<std::string> body_paths;

    velto::CurlRunner runner() {
        return [this](const velto::NodeTarget& target, velto::CurlCommand command,
                      velto::InFlightCall&) -> velto::Result<velto::NodeResponse> {
            EXPECT_EQ(&target, &TARGET) << "the node target is passed on as it is";
            if (const auto path = body_file_of(command)) {
                body_paths.push_back(*path);
                bodies.push_back(read_file(*path));
            }
            commands.push_back(std::move(command));
            return answer;
        };
    }

    velto::Json call(const std::string& tool, const std::optional<std::string>& arguments) {
        velto::Json params = {{"name", tool}};
        if (arguments) params["arguments"] = velto::Json::parse(*arguments);
        return reply_value(velto::call_tool(1, params, access()));
    }

    velto::NodeAccess access() { return {TARGET, in_flight, runner()}; }

    velto::InFlightCall in_flight;
};

// The curl arguments of a GET to `path` with these query pairs.
inline std::vector<std::string> query_args(const std::string& path, const std::vector<std::string>& pairs) {
    std::vector<std::string> args = expected::CURL_ARGUMENT_PREFIX;
    args.insert(args.end(), {"GET", "--get"});
    for (const std::string& pair : pairs) args.insert(args.end(), {"--data-urlencode", pair});
    args.push_back("http://node.test" + path);
    return args;
}

// The result members a failure message must produce, wrapped as every result is.
inline std::string failure_result(const std::string& message) {
    return "{" + expected::META + R"(,"content":[{"text":)" + velto::to_wire(message) +
           R"(,"type":"text"}],"isError":true,"resultType":"complete",)"
           R"("structuredContent":{"error":"node_transport_failed","status":null}})";
}

}  // namespace shared
