#pragma once
// The exact curl argument list for one node request, and the private file
// that carries a JSON request body.

#include "json/json.hpp"
#include "node/in_flight_call.hpp"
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
    std::string program = "curl";
    std::vector<std::string> args;
};

// Owns one request-body file, recorded in `in_flight`; the file is removed
// when the owner goes.
class RequestBodyFile {
public:
    RequestBodyFile(std::string path, InFlightCall& in_flight) : path_(std::move(path)), in_flight_(&in_flight) {}
    RequestBodyFile(RequestBodyFile&& other) noexcept
        : path_(std::exchange(other.path_, {})), in_flight_(other.in_flight_) {}
    RequestBodyFile& operator=(RequestBodyFile&& other) noexcept;
    RequestBodyFile(const RequestBodyFile&) = delete;
    RequestBodyFile& operator=(const RequestBodyFile&) = delete;
    ~RequestBodyFile();

    const std::string& path() const noexcept { return path_; }

private:
    void remove() noexcept;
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

// The temporary directory for body files: TMPDIR when set (even empty), else
// the system's own for this user (on macOS), else "/tmp".
std::string temporary_directory();

Result<RequestBodyFile> create_request_body_file(const Json& body, InFlightCall& in_flight);

Result<PreparedRequest> build_curl_command(std::string_view endpoint, std::string_view method,
                                           std::string_view base_path, const RequestPayload& payload,
                                           InFlightCall& in_flight);

}  // namespace velto
