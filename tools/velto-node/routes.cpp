/*
 * Matches a request's method and path against a fixed table and runs the member handler found
 * there; the handlers that take writes are defined below. Each of those parses the body into a
 * JSON object, checks it step by step and returns at the first failure, because the error reply
 * has then already been filled in. Accepted writes leave the sample tables as they are: the one
 * piece of state they move is next_seq_, shared by single submits, batches and archives. Other
 * reply values come from the request and the sample data, so repeated calls agree with each other.
 */
#include "routes.hpp"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "bulk_log.hpp"
#include "sample_data.hpp"

namespace velto_node {

// Both strings must match exactly, so row order has no effect while the pairs stay distinct. A new
// route needs a row here and, to appear in sample::route_docs(), a row in that separate table;
// neither is built from the other.
const Routes::Route Routes::ROUTES[] = {
    {"POST", "/api/submit", &Routes::submit},
    {"POST", "/api/submit-batch", &Routes::submit_batch},
    {"GET", "/api/view", &Routes::view},
    {"POST", "/api/appeal", &Routes::appeal},
    {"GET", "/api/log", &Routes::log},
    {"POST", "/api/workspace", &Routes::workspace},
    {"POST", "/api/workspace/archive", &Routes::archive},
    {"GET", "/api/reviews", &Routes::reviews},
    {"GET", "/api/schema", &Routes::schema},
    {"GET", "/api/search", &Routes::search},
    {"GET", "/api/profile", &Routes::profile},
};

namespace {

// The body as a JSON object, or a 400 already sent.
std::optional<Json> object_body(const ToolRequest& req, httplib::Response& res) {
    // The false argument turns parse exceptions off, so malformed text gives a discarded value
    // instead. Valid JSON of another kind, such as [1], is refused by the same test, which lets
    // callers look up keys without checking the type.
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        reply_error(res, 400, "bad_request", "the body must be a JSON object");
        return std::nullopt;
    }
    return body;
}

// Absent, non-string and empty fields all come back as an empty string, so callers treat the three
// alike.
std::string string_field(const Json& body, std::string_view name) {
    const auto it = body.find(name);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// Names among `names` that are absent, empty or not strings.
std::vector<std::string> missing_strings(const Json& body,
                                         std::initializer_list<std::string_view> names) {
    std::vector<std::string> missing;
    for (auto name : names) {
        if (string_field(body, name).empty()) missing.emplace_back(name);
    }
    return missing;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Why an op cannot be admitted, or empty when it can.
std::string op_problem(const Json& op) {
    if (!op.is_object()) return "an op must be a JSON object";
    // The order of these checks matters: the const operator[] has no defined result for an absent
    // key, and get throws when the value is not a string.
    if (!op.contains("payload_hex")) return "payload_hex is required";
    if (!op["payload_hex"].is_string() || !is_hex(op["payload_hex"].get<std::string>())) {
        return "payload_hex must be a non-empty, even-length hex string";
    }
    return {};
}

bool is_owner_slash_name(std::string_view repo) {
    const auto slash = repo.find('/');
    // "a/b" passes with the slash at 1 and 2 < 3. "/b" fails on slash > 0, "a/" on 2 < 2, and
    // "a/b/c" on the second search.
    return slash != std::string_view::npos && slash > 0 && slash + 1 < repo.size() &&
           repo.find('/', slash + 1) == std::string_view::npos;
}

// The sample repository named by body.repo, or nullptr with a 400 or 404 sent.
const sample::Repository* known_repository(const Json& body, httplib::Response& res) {
    const std::string repo = string_field(body, "repo");
    if (!is_owner_slash_name(repo)) {
        reply_error(res, 400, "bad_request", "repo must be given as owner/name");
        return nullptr;
    }
    // The result points into a static table, so handlers can keep using it after the body is gone.
    const auto* found = sample::find_repository(repo);
    if (found == nullptr) {
        reply_error(res, 404, "unknown_repository", "no repository " + repo + " on this node",
                    {{"repo", repo}});
    }
    return found;
}

// The sample workspace's id, or a stable made-up one for a new workspace.
std::string workspace_id(std::string_view repo, std::string_view name) {
    for (const auto& ws : sample::workspaces()) {
        if (ws.repo == repo && ws.name == name) return std::string(ws.id);
    }
    // The digest input is only repo and name, so creating and later archiving a workspace outside
    // the sample table give the same id with nothing stored.
    return "ws-" + digest_hex(std::string(repo) + "/" + std::string(name), 2);
}

bool is_sample_workspace(std::string_view repo, std::string_view name) {
    return std::ranges::any_of(sample::workspaces(), [&](const sample::Workspace& ws) {
        return ws.repo == repo && ws.name == name;
    });
}

Json nullable(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

}  // namespace

Routes::Routes(const Options& options, bool auth_required)
    : next_seq_(sample::LOG_HEAD + 1), auth_required_(auth_required) {
    // A plain body wins when both sizes are positive; with neither positive, both strings stay
    // empty.
    if (options.plain_body_bytes > 0) {
        bulk_log_ = build_plain_log(options.plain_body_bytes);
        bulk_log_type_ = "text/plain";
    } else if (options.log_body_bytes > 0) {
        bulk_log_ = build_json_log_page(options.log_body_bytes, options.log_body_layout);
        bulk_log_type_ = "application/json";
    }
}

void Routes::dispatch(const ToolRequest& req, httplib::Response& res) {
    for (const auto& route : ROUTES) {
        if (route.method == req.http.method && route.path == req.http.path) {
            (this->*route.handler)(req, res);
            return;
        }
    }
    // A known path with the wrong method also ends here: GET /api/submit matches no row and gets a
    // 404.
    reply_error(res, 404, "not_found", "no route " + req.http.method + " " + req.http.path);
}

// Precondition: op_problem(op) returned empty, because payload_hex is read here unchecked. The
// number is drawn first since it is part of the hashed text: payload 00ff at sequence 41 hashes
// "00ff@41", so the same payload sent again has a different input.
Json Routes::admit(const Json& op) {
    // The atomic increment gives concurrent requests distinct numbers. The first is 41, one past
    // LOG_HEAD.
    const std::int64_t seq = next_seq_++;
    std::string channel = string_field(op, "channel");
    if (channel.empty()) channel = string_field(op, "workspace");  // the deprecated v1 alias
    return {{"accepted", true},
            {"seq", seq},
            {"hash", digest_hex(op["payload_hex"].get<std::string>() + "@" + std::to_string(seq), 32)},
            {"channel", nullable(channel)}};
}

void Routes::submit(const ToolRequest& req, httplib::Response& res) {
    const auto body = object_body(req, res);
    if (!body) return;
    if (const auto problem = op_problem(*body); !problem.empty()) {
        reply_error(res, 400, "bad_request", problem);
        return;
    }
    reply_json(res, 200, admit(*body));
}

void Routes::submit_batch(const ToolRequest& req, httplib::Response& res) {
    const auto body = object_body(req, res);
    if (!body) return;
    if (!body->contains("ops") || !(*body)["ops"].is_array()) {
        reply_error(res, 400, "bad_request", "ops must be an array of signed operations");
        return;
    }
    Json results = Json::array();
    int accepted = 0;
    // Each op is judged by itself, and a bad one neither stops the batch nor uses up a sequence
    // number. With a bad op between two good ones on a fresh node, indexes 0 and 2 get 41 and 42,
    // and the 200 reply counts 2 accepted and 1 rejected.
    for (const auto& op : (*body)["ops"]) {
        Json result;
        if (const auto problem = op_problem(op); !problem.empty()) {
            result = {{"accepted", false}, {"error", "bad_request"}, {"message", problem}};
        } else {
            result = admit(op);
            ++accepted;
        }
        // Read before the push, the size equals the op's position in the request.
        result["index"] = results.size();
        results.push_back(std::move(result));
    }
    const auto rejected = static_cast<int>(results.size()) - accepted;
    reply_json(res, 200, {{"results", results}, {"accepted", accepted}, {"rejected", rejected}});
}

void Routes::appeal(const ToolRequest& req, httplib::Response& res) {
    const auto body = object_body(req, res);
    if (!body) return;
    const auto id = body->find("attempt_id");
    // A value such as 5.0 is a float and is refused. An unsigned integer too large for int64 turns
    // negative in the conversion, so the sign test refuses it too.
    if (id == body->end() || !id->is_number_integer() || id->get<std::int64_t>() < 0) {
        reply_error(res, 400, "bad_request", "attempt_id must be a non-negative integer");
        return;
    }
    const auto attempt_id = id->get<std::int64_t>();
    const auto* attempt = sample::find_attempt(attempt_id);
    if (attempt == nullptr) {
        reply_error(res, 404, "unknown_attempt",
                    "no newcomer attempt " + std::to_string(attempt_id) + " on this node",
                    {{"attempt_id", attempt_id}});
        return;
    }
    // The lookup comes first, so an unknown id gives 404 and a known but accepted one, such as
    // 109, gives 409. Attempt 101 passes and yields "ap-101", the same on each repeat.
    if (attempt->outcome != "rejected") {
        reply_error(res, 409, "not_rejected", "only a rejected attempt can be appealed",
                    {{"attempt_id", attempt_id}});
        return;
    }
    reply_json(res, 200, {{"appeal", "recorded"},
                          {"appeal_id", "ap-" + std::to_string(attempt_id)},
                          {"attempt_id", attempt_id},
                          {"channel", attempt->channel},
                          {"rejection", attempt->reason},
                          {"status", "awaiting_operator"},
                          {"privilege_changed", false}});
}

void Routes::workspace(const ToolRequest& req, httplib::Response& res) {
    const auto body = object_body(req, res);
    if (!body) return;
    const auto* repo = known_repository(*body, res);
    if (repo == nullptr) return;
    const std::string name = string_field(*body, "name");
    if (name.empty()) {
        reply_error(res, 400, "bad_request", "name is required");
        return;
    }
    const auto binding = missing_strings(*body, {"base", "owner", "change", "idempotency_key",
                                                 "channel", "payload_hex", "key_id", "signature_hex"});
    // The binding is all or nothing: eight missing means an unbound workspace, none missing a
    // bound one. Sending only base leaves seven missing and gets a 400. The 8 must follow the
    // length of the list above.
    if (!binding.empty() && binding.size() < 8) {
        reply_error(res, 400, "bad_request",
                    "an exact binding needs all of its fields; missing: " + joined(binding));
        return;
    }
    const std::string base = string_field(*body, "base");
    reply_json(res, 200, {
        {"created", !is_sample_workspace(repo->name, name)},
        {"workspace",
         {{"id", workspace_id(repo->name, name)},
          {"repo", repo->name},
          {"name", name},
          {"path", "/var/lib/velto/workspaces/" + std::string(repo->name) + "/" + name},
          {"base", base.empty() ? std::string(repo->head) : base},
          {"change", nullable(string_field(*body, "change"))},
          {"owner", nullable(string_field(*body, "owner"))},
          {"state", "active"}}},
    });
}

void Routes::archive(const ToolRequest& req, httplib::Response& res) {
    const auto body = object_body(req, res);
    if (!body) return;
    const auto* repo = known_repository(*body, res);
    if (repo == nullptr) return;
    // repo is absent from this list because known_repository has already checked it; base and
    // owner are not required to archive.
    const auto missing = missing_strings(*body, {"name", "change", "idempotency_key",
                                                 "channel", "payload_hex", "key_id", "signature_hex"});
    if (!missing.empty()) {
        reply_error(res, 400, "bad_request", "missing: " + joined(missing));
        return;
    }
    const std::string name = string_field(*body, "name");
    // The sequence number is drawn after the checks, so a refused archive leaves no gap in the
    // numbering shared with admit.
    reply_json(res, 200, {
        {"archived", true},
        {"recoverable", true},
        {"repo", repo->name},
        {"name", name},
        {"workspace", workspace_id(repo->name, name)},
        {"change", string_field(*body, "change")},
        {"seq", next_seq_++},
    });
}

}  // namespace velto_node
