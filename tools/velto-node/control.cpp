/*
 * Lets a client queue answers over HTTP and read back the requests that were recorded. The
 * /__control/script handler parses a JSON document into a ScriptedAnswer and queues it;
 * next_answer() hands answers out first in, first out, and send_scripted() turns one into a plain,
 * truncated or repeated response. record() appends to the JSON array that /__control/requests
 * returns, and /__control/reset empties both. Queue and record share one mutex, since handlers can
 * run on several threads.
 */
#include "control.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace velto_node {

namespace {

// httplib files its own connection details among the request headers.
bool is_pseudo_header(std::string_view name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Names are lowercased before the lookup, so repeats merge whatever their case: "X-A: 1" and "x-a:
// 2" become "x-a": "1, 2".
Json headers_of(const httplib::Request& req) {
    Json headers = Json::object();
    for (const auto& [name, value] : req.headers) {
        if (is_pseudo_header(name)) continue;
        const std::string key = lower(name);
        if (headers.contains(key)) {
            headers[key] = headers[key].get<std::string>() + ", " + value;  // as HTTP folds repeats
        } else {
            headers[key] = value;
        }
    }
    return headers;
}

// Uses an array of [name, value] pairs rather than an object, so that repeated names and their
// order survive.
Json params_of(const Params& params) {
    Json pairs = Json::array();
    for (const auto& [name, value] : params) pairs.push_back(Json::array({name, value}));
    return pairs;
}

// `doc` is const, so operator[] needs the key to exist; callers check contains() first.
std::string text_field(const Json& doc, const char* name) {
    if (!doc[name].is_string()) throw std::invalid_argument(std::string(name) + " must be a string");
    return doc[name].get<std::string>();
}

// Reads the script document; throws std::invalid_argument with the reason.
ScriptedAnswer parse_script(const Json& doc) {
    if (!doc.is_object()) throw std::invalid_argument("the script must be a JSON object");
    // Fields absent from the document keep the defaults of ScriptedAnswer.
    ScriptedAnswer answer;
    if (doc.contains("status")) {
        if (!doc["status"].is_number_integer()) throw std::invalid_argument("status must be an integer");
        // Range-checked as 64 bits before narrowing: cast to int first, 4294967496 would typically
        // wrap to 200 and pass.
        const auto status = doc["status"].get<std::int64_t>();
        if (status < 100 || status > 999) throw std::invalid_argument("status must be from 100 to 999");
        answer.status = static_cast<int>(status);
    }
    if (doc.contains("content_type")) answer.content_type = text_field(doc, "content_type");
    if (doc.contains("body") && doc.contains("body_hex")) {
        throw std::invalid_argument("give body or body_hex, not both");
    }
    if (doc.contains("body")) answer.body = text_field(doc, "body");
    // Hex allows bodies with bytes that a JSON string cannot carry directly.
    if (doc.contains("body_hex")) {
        auto bytes = hex_decode(text_field(doc, "body_hex"));
        if (!bytes) throw std::invalid_argument("body_hex must be an even number of hex digits");
        answer.body = std::move(*bytes);
    }
    if (doc.contains("close_mid_body")) {
        if (!doc["close_mid_body"].is_boolean()) throw std::invalid_argument("close_mid_body must be a boolean");
        answer.close_mid_body = doc["close_mid_body"].get<bool>();
    }
    if (doc.contains("repeat")) {
        answer.repeat = text_field(doc, "repeat");
        // send_scripted() takes an empty repeat to mean that there is none, so an explicit empty
        // one is refused here.
        if (answer.repeat.empty()) throw std::invalid_argument("repeat must not be empty");
    }
    if (doc.contains("repeat_bytes")) {
        // The parser stores non-negative whole numbers as unsigned, so -1 and 1.5 both fail this
        // test. Zero passes and means endless in send_repeated().
        if (!doc["repeat_bytes"].is_number_unsigned()) throw std::invalid_argument("repeat_bytes must be a count");
        answer.repeat_bytes = doc["repeat_bytes"].get<std::uint64_t>();
    }
    if (doc.contains("tail")) answer.tail = text_field(doc, "tail");
    if (answer.close_mid_body && !answer.repeat.empty())
        throw std::invalid_argument("give close_mid_body or repeat, not both");
    return answer;
}

// Declares the whole body (at least 2 bytes), sends the first half, then fails the
// provider so httplib drops the connection: curl reports a partial transfer.
void send_truncated(const ScriptedAnswer& answer, httplib::Response& res) {
    // A five-byte "hello" declares 5 and sends "he". An empty body still declares 2, because a
    // declared length of 0 would count as a complete response.
    const std::size_t declared = std::max<std::size_t>(answer.body.size(), 2);
    const std::string sent = answer.body.substr(0, answer.body.size() / 2);
    res.status = answer.status;
    res.set_content_provider(declared, answer.content_type,
                             [sent](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 if (!sent.empty()) sink.write(sent.data(), sent.size());
                                 return false;
                             });
}

// The body, then the unit over and over, then the tail: sent in blocks as
// curl takes them, so even an endless body costs the node no memory.
void send_repeated(const ScriptedAnswer& answer, httplib::Response& res) {
    // The block holds whole units, so consecutive blocks join without a seam; "abc" gives 1048578
    // bytes, just over the minimum. `repeat` must not be empty or the loop would never end, which
    // send_scripted() ensures.
    constexpr std::size_t block_bytes = 1 << 20;
    std::string block;
    while (block.size() < block_bytes) block += answer.repeat;
    res.status = answer.status;
    const std::uint64_t repeated = answer.repeat_bytes;
    // httplib calls this provider again until it signals done or returns false. That happens after
    // this function has returned, hence the captures by value; `sent` lives in the lambda and
    // carries progress between calls. With repeat "ab" and repeat_bytes 5, the first call writes
    // the body and "ababa", the second finds nothing left, writes the tail and finishes.
    res.set_chunked_content_provider(
        answer.content_type, [answer, block, repeated, sent = std::uint64_t{0}](std::size_t, httplib::DataSink& sink) mutable {
            if (sent == 0 && !answer.body.empty() && !sink.write(answer.body.data(), answer.body.size())) return false;
            const bool endless = repeated == 0;
            // An endless answer has a full block left on each call, so it never reaches the tail
            // and stops only when a write fails.
            const std::uint64_t left = endless ? block.size() : repeated - sent;
            if (left == 0) {
                if (!answer.tail.empty()) sink.write(answer.tail.data(), answer.tail.size());
                sink.done();
                return true;
            }
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
            if (!sink.write(block.data(), n)) return false;
            if (!endless) sent += n;
            else sent = 1;  // only marks the head as sent
            return true;
        });
}

}  // namespace

// close_mid_body is tested first, then repeat; tail and repeat_bytes have an effect only when
// repeat is set.
void send_scripted(const ScriptedAnswer& answer, httplib::Response& res) {
    if (answer.close_mid_body) {
        send_truncated(answer, res);
        return;
    }
    if (!answer.repeat.empty()) {
        send_repeated(answer, res);
        return;
    }
    res.status = answer.status;
    res.set_content(answer.body, answer.content_type);
}

void Control::record(const httplib::Request& req, const RawTarget& target, const Params& params,
                     const std::string& body) {
    // Built before taking the lock, so other threads wait only for the append.
    Json entry = {{"method", req.method},   {"path", target.path},
                  {"query", target.query},  {"params", params_of(params)},
                  {"headers", headers_of(req)}, {"body", body}};
    const std::lock_guard lock(mutex_);
    record_.push_back(std::move(entry));
}

std::optional<ScriptedAnswer> Control::next_answer() {
    const std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    // Taking and removing the answer under one lock keeps two concurrent requests from getting the
    // same one.
    ScriptedAnswer answer = std::move(queue_.front());
    queue_.pop_front();
    return answer;
}

// The handlers capture `this`, so the Control must outlive the server's use of them.
void Control::install(httplib::Server& server) {
    using Reader = httplib::ContentReader;
    server.Post("/__control/script",
                [this](const httplib::Request& req, httplib::Response& res, const Reader& reader) {
                    script(read_body(req, reader), res);
                });
    server.Get("/__control/requests",
               [this](const httplib::Request&, httplib::Response& res) { requests(res); });
    server.Post("/__control/reset",
                [this](const httplib::Request& req, httplib::Response& res, const Reader& reader) {
                    read_body(req, reader);  // drained so the connection can be reused
                    reset(res);
                });
}

void Control::script(const std::string& body, httplib::Response& res) {
    // With exceptions turned off, malformed input yields a discarded value, which is turned into
    // the same bad_script reply as a wrong field. The queue is touched only after parsing
    // succeeds.
    const Json doc = Json::parse(body, nullptr, false);
    ScriptedAnswer answer;
    try {
        if (doc.is_discarded()) throw std::invalid_argument("the script is not valid JSON");
        answer = parse_script(doc);
    } catch (const std::invalid_argument& e) {
        reply_error(res, 400, "bad_script", e.what());
        return;
    }
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(answer));
    // Still under the lock, so the count includes this answer and no concurrent change can
    // interfere.
    reply_json(res, 200, {{"queued", queue_.size()}});
}

void Control::requests(httplib::Response& res) {
    const std::lock_guard lock(mutex_);
    // The lock is held while the reply is built because record() may append from another thread.
    // Reading does not clear the record.
    reply_json(res, 200, record_);
}

void Control::reset(httplib::Response& res) {
    const std::lock_guard lock(mutex_);
    // Both are emptied under one lock, so no other handler sees a cleared queue beside an old
    // record.
    queue_.clear();
    record_ = Json::array();
    reply_json(res, 200, {{"reset", true}});
}

}  // namespace velto_node
