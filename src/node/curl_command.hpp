#pragma once
// The exact curl argument list for one node request, and the private file
// that carries a JSON request body.

#include "json/json.hpp"
#include "node/in_flight_call.hpp"
#include "platform/process.hpp"
#include "platform/result.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velto {

struct QueryPair {
    std::string name;
    std::string value;
};

// Nothing, a JSON body (an object), or query pairs in order.
using RequestPayload = std::variant<std::monostate, Json, std::vector<QueryPair>>;

struct CurlCommand {
    std::string program = program_to_run("curl");
    std::vector<std::string> args;
};

// A request-body file created through `in_flight`: its path, for curl's
// arguments, and the duty to have the record remove it when the request is
// over. The record alone removes it, so an ending that came first leaves
// nothing here to remove twice.
class RequestBodyFile {
public:
    RequestBodyFile(std::string path, InFlightCall& in_flight) : path_(std::move(path)), in_flight_(&in_flight) {}
    RequestBodyFile(RequestBodyFile&& other) noexcept
        : path_(std::move(other.path_)), in_flight_(std::exchange(other.in_flight_, nullptr)) {}
    RequestBodyFile& operator=(RequestBodyFile&&) = delete;
    RequestBodyFile(const RequestBodyFile&) = delete;
    ~RequestBodyFile() {
        if (in_flight_ != nullptr) in_flight_->remove_body_file();
    }

    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
    InFlightCall* in_flight_;
};

struct PreparedRequest {
    CurlCommand command;
    std::optional<RequestBodyFile> body_file;
};

// Names body files uniquely within the process; never reset.
extern std::atomic<std::uint64_t> body_file_counter;

inline constexpr int BODY_FILE_ATTEMPTS = 100;

Result<RequestBodyFile> create_request_body_file(const Json& body, InFlightCall& in_flight);

Result<PreparedRequest> build_curl_command(std::string_view endpoint, std::string_view method,
                                           std::string_view base_path, const RequestPayload& payload,
                                           InFlightCall& in_flight);

}  // namespace velto
