// One message line through the whole protocol layer, with curl replaced by an
// in-process fake. Input: the line, a line feed, then what curl "printed"
// (body, line feed, status), which goes through the real output parser.
// Checked: every reply is one well-formed JSON-RPC line, the token reaches no
// argument and no reply, and every request-body file is private, compact
// JSON and gone once the message is handled; and the look at a line's
// envelope without a tree (for cancellations) says what its tree says.

#include "check.hpp"
#include "app/router.hpp"
#include "json/utf8.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

const std::string TOKEN = "fuzz-token-Q7x";
std::string body_dir;  // TMPDIR, private to this process

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void check_body_file(const std::string& reference) {
    FUZZ_REQUIRE(reference.starts_with("@" + body_dir + "/velto-mcp-body-"));
    const std::string path = reference.substr(1);
    struct stat st{};
    FUZZ_REQUIRE(::lstat(path.c_str(), &st) == 0);
    FUZZ_REQUIRE(S_ISREG(st.st_mode) && (st.st_mode & 0777) == 0600);
    const std::string text = slurp(path);
    const std::optional<velto::Json> body = velto::parse_json(text);
    FUZZ_REQUIRE(body && body->is_object());
    FUZZ_REQUIRE(velto::to_wire(*body) == text);
}

bool directory_is_empty(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    FUZZ_REQUIRE(dir != nullptr);
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") empty = false;
    }
    ::closedir(dir);
    return empty;
}

struct FakeCurl {
    std::string output;
    int runs = 0;

    velto::Result<velto::NodeResponse> operator()(const velto::NodeTarget&, velto::CurlCommand command) {
        ++runs;
        FUZZ_REQUIRE(command.program == "curl");
        FUZZ_REQUIRE(command.args.size() >= 8 && command.args[3] == "--config" && command.args[4] == "-");
        for (std::size_t i = 0; i < command.args.size(); ++i) {
            FUZZ_REQUIRE(command.args[i].find(TOKEN) == std::string::npos);
            if (command.args[i] == "--data-binary") check_body_file(command.args.at(i + 1));
        }
        for (const std::string& arg : command.args)
            if (has_nul(arg)) return velto::fail("could not start curl");  // as posix_spawn would refuse
        return velto::parse_curl_output(output);
    }
};

void check_reply(velto::Reply reply, bool token_in_input) {
    const std::string line = velto::reply_line(std::move(reply));
    FUZZ_REQUIRE(velto::is_valid_utf8(line) && line.find('\n') == line.size() - 1);
    // Read without the reader's depth limit: the reply nests a body three levels deeper.
    const std::optional<velto::Json> value = velto::Json::parse(line, nullptr, false);
    FUZZ_REQUIRE(!value->is_discarded() && velto::to_wire(*value) + "\n" == line);  // one value, in wire form
    FUZZ_REQUIRE(value->is_object() && value->value("jsonrpc", "") == "2.0" && value->contains("id"));
    FUZZ_REQUIRE(value->contains("result") != value->contains("error"));
    FUZZ_REQUIRE(token_in_input || line.find(TOKEN) == std::string::npos);
}

const velto::Json* member(const velto::Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The envelope as the tree reads it: the request's identity, and the id a
// cancellation names (a number, string, boolean or null: no request has any other).
void check_look(const std::string& line) {
    std::optional<velto::RequestIdentity> request;
    std::optional<std::string> cancelled;
    const std::optional<velto::Json> message = velto::parse_json(line);
    if (message && message->is_object()) {
        const velto::Json* id = member(*message, "id");
        const velto::Json* method = member(*message, "method");
        const velto::Json* jsonrpc = member(*message, "jsonrpc");
        const velto::Json* params = member(*message, "params");
        const bool valid = jsonrpc != nullptr && *jsonrpc == "2.0" && method != nullptr && method->is_string() &&
                           (id == nullptr || id->is_number() || id->is_string());
        if (valid && id != nullptr) request = velto::RequestIdentity{velto::to_wire(*id), *method == "tools/call"};
        const velto::Json* named = valid && id == nullptr && *method == "notifications/cancelled" && params != nullptr
                                       ? member(*params, "requestId")
                                       : nullptr;
        if (named != nullptr && !named->is_structured()) cancelled = velto::to_wire(*named);
    }
    const std::optional<velto::RequestIdentity> looked = velto::request_identity(line);
    FUZZ_REQUIRE(looked.has_value() == request.has_value());
    FUZZ_REQUIRE(!looked || (looked->id == request->id && looked->stops_when_cancelled == request->stops_when_cancelled));
    FUZZ_REQUIRE(velto::cancelled_request_id(line) == cancelled);
}

std::string parent_directory() {
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
    return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";  // tmpfs keeps the file churn cheap
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = parent_directory() + "/velto-fuzz-XXXXXX";
    FUZZ_REQUIRE(::mkdtemp(pattern.data()) != nullptr);
    body_dir = pattern;
    ::setenv("TMPDIR", body_dir.c_str(), 1);
    std::atexit([] { ::rmdir(body_dir.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t lf = input.find('\n');
    const std::string line(input.substr(0, lf));
    FakeCurl curl;
    if (lf != std::string_view::npos) curl.output = input.substr(lf + 1);

    static const velto::NodeTarget target{"http://127.0.0.1:9", velto::Credentials{"fuzz-user", TOKEN}};
    velto::InFlightCall in_flight;
    const velto::NodeAccess node{target, in_flight,
                                 [&curl](const velto::NodeTarget& t, velto::CurlCommand c, velto::InFlightCall&) {
                                     return curl(t, std::move(c));
                                 }};
    check_look(line);
    velto::ReplyIfBeyondMemory if_beyond_memory;
    std::optional<velto::Reply> reply = velto::handle_message(line, node, if_beyond_memory);

    FUZZ_REQUIRE(curl.runs <= 1);
    FUZZ_REQUIRE(directory_is_empty(body_dir));
    if (reply) check_reply(std::move(*reply), input.find(TOKEN) != std::string_view::npos);
    return 0;
}
