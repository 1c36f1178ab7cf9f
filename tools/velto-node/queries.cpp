/*
 * Answers the query routes by building JSON from the sample tables. Handlers check their
 * parameters first; the helpers that do so send the 400 themselves and return an empty result,
 * after which the handler must return without touching the response. Paged answers go through
 * read_page, put_section and paging, which share one Page, so the `next` link carries the limit
 * actually used. The log route pages by sequence number instead, unless a bulk body is present.
 * The handlers change no state of their object.
 */
#include "routes.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "sample_data.hpp"

namespace velto_node {

namespace {

// limit and offset of a paged answer.
struct Page {
    std::int64_t limit = 200;
    std::int64_t offset = 0;
};

// Reads an optional integer parameter; nullopt with a 400 sent when it is not one.
std::optional<std::int64_t> int_param(const ToolRequest& req, httplib::Response& res,
                                      std::string_view name, std::int64_t fallback) {
    const auto* text = req.param(name);
    // A missing parameter takes the fallback, but an empty one such as "limit=" fails in parse_int
    // and gets the 400.
    if (text == nullptr) return fallback;
    const auto value = parse_int(*text);
    if (!value) reply_error(res, 400, "bad_request", std::string(name) + " must be an integer");
    return value;
}

// A limit out of range is pulled into it, while a negative offset is refused. With max_limit 1000,
// limit=5000 becomes 1000 and limit=0 becomes 1, so a page has room for at least one row.
std::optional<Page> read_page(const ToolRequest& req, httplib::Response& res,
                              std::int64_t default_limit, std::int64_t max_limit) {
    const auto limit = int_param(req, res, "limit", default_limit);
    if (!limit) return std::nullopt;
    const auto offset = int_param(req, res, "offset", 0);
    if (!offset) return std::nullopt;
    if (*offset < 0) {
        reply_error(res, 400, "bad_request", "offset must not be negative");
        return std::nullopt;
    }
    return Page{std::clamp<std::int64_t>(*limit, 1, max_limit), *offset};
}

// Puts one page of a map-shaped section (rows in key order) and its `_omitted`
// count into `out`; tells whether rows remain after this page.
bool put_section(Json& out, const std::string& name, const Json& rows, const Page& page) {
    // Starts as an object so that a page past the last row is written as {} and not null.
    Json slice = Json::object();
    std::int64_t index = 0;
    for (const auto& [key, row] : rows.items()) {
        if (index >= page.offset && index < page.offset + page.limit) slice[key] = row;
        ++index;
    }
    // Counts the rows before the page as well as those after it, and must run before slice is
    // moved from. With 450 rows, offset 200 and limit 200, the page holds rows 200 to 399, 250 are
    // omitted, and the function returns true because 400 is below 450.
    out[name + "_omitted"] = rows.size() - slice.size();
    out[name] = std::move(slice);
    return page.offset + page.limit < index;
}

Json paging(const Page& page, bool more, const std::string& request_prefix) {
    Json next = nullptr;
    if (more) {
        // The prefix must end in '?' or '&', since the parameters are appended directly:
        // "/api/view?" with limit 200 and offset 0 gives "/api/view?limit=200&offset=200".
        next = request_prefix + "limit=" + std::to_string(page.limit) +
               "&offset=" + std::to_string(page.offset + page.limit);
    }
    return {{"limit", page.limit}, {"offset", page.offset}, {"next", next}};
}

// A required, non-empty query parameter, or nullptr with a 400 sent.
const std::string* required_param(const ToolRequest& req, httplib::Response& res,
                                  std::string_view name) {
    const auto* value = req.param(name);
    if (value == nullptr || value->empty()) {
        reply_error(res, 400, "bad_request", std::string(name) + " is required");
        return nullptr;
    }
    return value;
}

Json view_sections() {
    // Sections come into being with their first row, so an empty table leaves no section in the
    // answer.
    Json sections;
    for (const auto& r : sample::repositories()) {
        sections["repositories"][r.name] = {
            {"default_branch", r.default_branch}, {"head", r.head}, {"description", r.description}};
    }
    for (const auto& w : sample::workspaces()) {
        sections["workspaces"][w.id] = {{"repo", w.repo}, {"name", w.name}, {"owner", w.owner},
                                        {"change", w.change}, {"state", w.state}};
    }
    for (const auto& c : sample::changes()) {
        sections["changes"][c.id] = {
            {"repo", c.repo}, {"owner", c.owner}, {"state", c.state}, {"title", c.title}};
    }
    for (const auto& k : sample::key_bindings()) {
        sections["key_bindings"][k.key_id] = {
            {"channel", k.channel}, {"algorithm", k.algorithm}, {"bound_ops_ago", k.bound_ops_ago}};
    }
    for (const auto& a : sample::newcomer_attempts()) {
        // The number becomes a text key and the object sorts keys as text, so attempt 10 comes
        // before attempt 9, in paging too.
        sections["newcomer_reviews"][std::to_string(a.attempt_id)] = {
            {"channel", a.channel}, {"outcome", a.outcome}, {"reason", a.reason}};
    }
    return sections;
}

bool contains_nocase(std::string_view haystack, std::string_view needle) {
    const auto it = std::ranges::search(haystack, needle, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return !it.empty();
}

// Every match of a search, before `limit` applies.
Json search_matches(std::string_view q, std::string_view in, const std::string* repo,
                    const std::string& rev) {
    Json found = Json::array();
    const auto wanted = [&](std::string_view r) { return repo == nullptr || *repo == r; };
    if (in == "code") {
        for (const auto& l : sample::code_lines()) {
            if (wanted(l.repo) && contains_nocase(l.text, q)) {
                // rev is only echoed into the row; it has no part in choosing the lines.
                found.push_back({{"repo", l.repo}, {"rev", rev}, {"path", l.path}, {"line", l.line},
                                 {"text", l.text}});
            }
        }
    } else if (in == "files") {
        // The table holds lines, not files, so a path can turn up several times; seen lets it
        // through once. The key includes the repository, so equal paths in two repositories give
        // two results.
        std::vector<std::string> seen;
        for (const auto& l : sample::code_lines()) {
            const std::string key = std::string(l.repo) + ":" + std::string(l.path);
            if (wanted(l.repo) && contains_nocase(l.path, q) && std::ranges::find(seen, key) == seen.end()) {
                seen.push_back(key);
                found.push_back({{"repo", l.repo}, {"rev", rev}, {"path", l.path}});
            }
        }
    } else {
        for (const auto& c : sample::commits()) {
            if (wanted(c.repo) && contains_nocase(c.subject, q)) {
                found.push_back({{"repo", c.repo}, {"commit", c.oid}, {"author", c.author},
                                 {"subject", c.subject}});
            }
        }
    }
    return found;
}

Json profile_keys(std::string_view channel) {
    Json keys = Json::array();
    for (const auto& k : sample::key_bindings()) {
        if (k.channel == channel) {
            keys.push_back({{"key_id", k.key_id}, {"algorithm", k.algorithm},
                            {"bound_ops_ago", k.bound_ops_ago}});
        }
    }
    return keys;
}

Json profile_vouches(std::string_view operator_name) {
    Json by = Json::array();
    Json for_ = Json::array();
    for (const auto& v : sample::vouches()) {
        if (v.to == operator_name) by.push_back({{"operator", v.from}, {"mutual", v.mutual}});
        if (v.from == operator_name) for_.push_back({{"operator", v.to}, {"mutual", v.mutual}});
    }
    return {{"operator", operator_name}, {"vouched_by", by}, {"vouches_for", for_}};
}

}  // namespace

void Routes::view(const ToolRequest& req, httplib::Response& res) {
    const auto page = read_page(req, res, 200, 1000);
    if (!page) return;
    Json out = sample::view_summary();
    bool more = false;
    const Json sections = view_sections();  // a named object: items() would dangle on a temporary
    for (const auto& [name, rows] : sections.items()) {
        // put_section stands first because || would skip it once more is true, and the remaining
        // sections would be missing. One page applies to every section, so a short one can be
        // empty while a longer one still sets more.
        more = put_section(out, name, rows, *page) || more;
    }
    out["paging"] = paging(*page, more, "/api/view?");
    reply_json(res, 200, out);
}

void Routes::log(const ToolRequest& req, httplib::Response& res) {
    // The bulk body takes the place of the whole route: `from` is neither required nor checked.
    if (!bulk_log_.empty()) {
        serve_bulk_log(res);
        return;
    }
    const auto* text = required_param(req, res, "from");
    if (text == nullptr) return;
    const auto from = parse_int(*text);
    if (!from || *from < 0) {
        reply_error(res, 400, "bad_request", "from must be a non-negative integer");
        return;
    }
    if (*from < sample::LOG_OLDEST) {
        reply_error(res, 409, "cursor_evicted",
                    "this node cannot reach that far back: entries before " +
                        std::to_string(sample::LOG_OLDEST) + " are gone",
                    {{"oldest", sample::LOG_OLDEST}});
        return;
    }
    // Pages stop where the persisted part ends so `source` holds for the whole page.
    const bool persisted = *from < sample::LOG_MEMORY_FROM;
    // end is exclusive, hence LOG_HEAD + 1 to include the head. A request one below
    // LOG_MEMORY_FROM gets a single persisted entry, and LOG_MEMORY_FROM itself already counts as
    // memory.
    const std::int64_t end = std::min(*from + sample::LOG_PAGE,
                                      persisted ? sample::LOG_MEMORY_FROM : sample::LOG_HEAD + 1);
    Json entries = Json::array();
    for (std::int64_t seq = *from; seq < end; ++seq) entries.push_back(sample::log_entry(seq));
    // Once end passes LOG_HEAD, the head has been served or lies behind `from`, so `next` is null.
    const bool more = end <= sample::LOG_HEAD && !entries.empty();
    reply_json(res, 200, {{"source", persisted ? "persisted" : "memory"},
                          {"from", *from},
                          {"oldest", sample::LOG_OLDEST},
                          {"head", sample::LOG_HEAD},
                          {"entries", entries},
                          {"next", more ? Json("/api/log?from=" + std::to_string(end)) : Json(nullptr)}});
}

// Shares the start-up body instead of copying it into every response.
void Routes::serve_bulk_log(httplib::Response& res) const {
    res.status = 200;
    // httplib calls the provider after the handler has returned, so this object must outlive the
    // response and bulk_log_ must stay unchanged meanwhile. It can be called several times, with
    // offset marking where to go on.
    res.set_content_provider(
        bulk_log_.size(), bulk_log_type_,
        [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(bulk_log_.data() + offset, length);
        });
}

void Routes::reviews(const ToolRequest& req, httplib::Response& res) {
    const auto* reviewer = required_param(req, res, "reviewer");
    if (reviewer == nullptr) return;
    const auto page = read_page(req, res, 200, 1000);
    if (!page) return;
    Json queue = Json::object();
    for (const auto& a : sample::review_assignments()) {
        const auto* change = sample::find_change(a.change);
        // The null test must come before the state is read. Assignments whose change is unknown or
        // not in_review are left out.
        if (a.reviewer != *reviewer || change == nullptr || change->state != "in_review") continue;
        queue[a.change] = {{"repo", change->repo}, {"title", change->title}, {"author", change->owner},
                           {"requested_ops_ago", a.requested_ops_ago}};
    }
    Json out = {{"reviewer", *reviewer}};
    const bool more = put_section(out, "queue", queue, *page);
    // The reviewer was decoded on the way in, so it is encoded again: "a&b" becomes "a%26b" and
    // the link leads back to the same queue.
    out["paging"] = paging(*page, more, "/api/reviews?reviewer=" + url_encode(*reviewer) + "&");
    reply_json(res, 200, out);
}

void Routes::schema(const ToolRequest&, httplib::Response& res) {
    Json routes = Json::array();
    for (const auto& doc : sample::route_docs()) {
        Json fields = Json::array();
        // Splits the comma list: "a,b" gives two names, an empty text gives an empty array, and a
        // comma at the end adds nothing.
        for (std::string_view rest = doc.fields; !rest.empty();) {
            const auto comma = rest.find(',');
            fields.push_back(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        }
        routes.push_back({{"method", doc.method}, {"path", doc.path}, {"args", doc.args},
                          {"fields", fields}, {"summary", doc.summary}});
    }
    // view_limit repeats the 200 and 1000 that view hands to read_page, so the two places must
    // change together.
    reply_json(res, 200, {
        {"version", "2024-12-01"},
        {"routes", routes},
        {"node", {{"implementation", "velto-node (stand-in)"},
                  {"auth", auth_required_ ? "basic" : "none"},
                  {"view_limit", {{"default", 200}, {"max", 1000}}},
                  {"log", {{"oldest", sample::LOG_OLDEST}, {"head", sample::LOG_HEAD}}}}},
    });
}

void Routes::search(const ToolRequest& req, httplib::Response& res) {
    const auto* q = required_param(req, res, "q");
    if (q == nullptr) return;
    const auto* in_param = req.param("in");
    const std::string in = in_param ? *in_param : "code";
    if (in != "code" && in != "files" && in != "commits") {
        reply_error(res, 400, "bad_request", "in must be files, code or commits");
        return;
    }
    const auto* repo = req.param("repo");
    const auto* rev = req.param("rev");
    if (rev != nullptr && repo == nullptr) {
        reply_error(res, 400, "bad_request", "rev is accepted only alongside a single repo");
        return;
    }
    if (repo != nullptr && sample::find_repository(*repo) == nullptr) {
        reply_error(res, 404, "unknown_repository", "no repository " + *repo + " on this node",
                    {{"repo", *repo}});
        return;
    }
    const auto limit = int_param(req, res, "limit", 200);
    if (!limit) return;
    Json found = search_matches(*q, in, repo, rev ? *rev : "HEAD");
    // Counted before the cut, so matches is the full total. With 250 hits and limit=50 the reply
    // has 50 results, matches 250 and truncated true; limit=500 is clamped to 200.
    const auto matches = found.size();
    const auto keep = static_cast<std::size_t>(std::clamp<std::int64_t>(*limit, 1, 200));
    // The test is needed because begin() + keep would lie past the end when fewer rows were found.
    if (found.size() > keep) found.erase(found.begin() + static_cast<std::ptrdiff_t>(keep), found.end());
    reply_json(res, 200, {{"q", *q}, {"in", in}, {"repo", repo ? Json(*repo) : Json(nullptr)},
                          {"matches", matches}, {"truncated", matches > keep}, {"results", found}});
}

void Routes::profile(const ToolRequest& req, httplib::Response& res) {
    const auto* channel = required_param(req, res, "channel");
    if (channel == nullptr) return;
    const auto* actor = sample::find_actor(*channel);
    if (actor == nullptr) {
        reply_error(res, 404, "unknown_channel", "no actor signs as " + *channel + " on this node",
                    {{"channel", *channel}});
        return;
    }
    Json owned = Json::array();
    for (const auto& c : sample::changes()) {
        if (c.owner == actor->channel) owned.push_back(c.id);
    }
    std::int64_t assigned = 0;
    // The comparison adds 0 or 1. Unlike the queue in reviews, this counts assignments whatever
    // the state of their change.
    for (const auto& a : sample::review_assignments()) assigned += a.reviewer == actor->channel;
    // Keys, changes and reviews are matched by the actor's channel, vouches by operator_name,
    // because that is what the vouch rows are compared with.
    reply_json(res, 200, {
        {"channel", actor->channel},
        {"keys", profile_keys(actor->channel)},
        {"changes_owned", owned},
        {"reviews", {{"assigned", assigned},
                     {"verdicts", {{"approve", actor->approvals},
                                   {"request_changes", actor->change_requests}}}}},
        {"approvals_slashed", actor->approvals_slashed},
        {"checks_reported", actor->checks_reported},
        {"vouches", profile_vouches(actor->operator_name)},
    });
}

}  // namespace velto_node
