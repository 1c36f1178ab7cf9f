// The curl argument list of a node request, and the private file that
// carries a JSON request body to curl.

#include "node/curl_command.hpp"

#include "node/in_flight_call.hpp"
#include "platform/handle.hpp"
#include "platform/temporary_file.hpp"

namespace velto {

std::atomic<std::uint64_t> body_file_counter{0};

namespace {

// The process id keeps velto processes running side by side apart, and the counter separates files
// within one: process 812 with count 3 gives velto-mcp-body-812-3.json.
std::string body_file_name(std::uint64_t n) {
    return "velto-mcp-body-" + std::to_string(process_id()) + "-" + std::to_string(n) + ".json";
}

// curl appends a line feed and the status after the body, which run_curl splits off at the last
// line feed. "--config -" reads the credentials from stdin, keeping them off the argument list.
// "-X" must stay last, as the method is appended next.
const std::vector<std::string>& common_arguments() {
    static const std::vector<std::string> args = {"-sS", "-w", "\n%{http_code}", "--config", "-", "-X"};
    return args;
}

}  // namespace

Result<RequestBodyFile> create_request_body_file(const Json& body, InFlightCall& in_flight) {
    const std::string text = to_wire(body);  // before the file exists: the rest cannot throw
    for (int attempt = 0; attempt < BODY_FILE_ATTEMPTS; ++attempt) {
        std::string path = temporary_file_path(body_file_name(body_file_counter.fetch_add(1)));
        Expected<Handle, BodyFileFailure> fd = in_flight.create_body_file(path);
        // Only a taken name is worth another attempt, which draws a new number; a cancelled call
        // or a refusal ends the loop.
        if (!fd && fd.error() == BodyFileFailure::name_taken) continue;
        if (!fd) return fail("could not create a private request-body file");
        // Owns the removal before anything is written, so each return below is covered.
        RequestBodyFile file(std::move(path), in_flight);
        const bool written = write_all(fd->get(), text) == 0;
        const bool closed = close_checked(fd->release());
        if (!written || !closed) return fail("could not encode tool arguments");  // `file` removes it
        return file;
    }
    return fail("could not allocate a unique request-body file");
}

Result<PreparedRequest> build_curl_command(std::string_view endpoint, std::string_view method,
                                           std::string_view base_path, const RequestPayload& payload,
                                           InFlightCall& in_flight) {
    PreparedRequest request;
    std::vector<std::string>& args = request.command.args;
    args = common_arguments();
    args.emplace_back(method);
    if (const Json* body = std::get_if<Json>(&payload)) {
        Result<RequestBodyFile> file = create_request_body_file(*body, in_flight);
        if (!file) return fail(std::move(file).error().message);
        // The path is copied into the arguments before the file object is moved into the request,
        // which keeps the file until curl is done.
        args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", "@" + file->path()});
        request.body_file.emplace(std::move(*file));
    } else if (const auto* pairs = std::get_if<std::vector<QueryPair>>(&payload)) {
        args.emplace_back("--get");
        for (const QueryPair& pair : *pairs) {
            args.emplace_back("--data-urlencode");
            // curl encodes only what follows the first "=", so q with a&b is sent as q=a%26b.
            args.push_back(pair.name + "=" + pair.value);
        }
    }
    args.push_back(std::string(endpoint) + std::string(base_path));
    return request;
}

}  // namespace velto
