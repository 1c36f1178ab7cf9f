#pragma once
// The /__control endpoints: scripted answers and the record of tool-route requests.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include <httplib.h>

#include "http_util.hpp"

namespace velto_node {

// One answer queued by POST /__control/script.
struct ScriptedAnswer {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    bool close_mid_body = false;
    // With a unit: the body goes on with it, over and over, for `repeat_bytes`
    // bytes (cut to fit), or without end when that is 0, and then `tail`.
    std::string repeat;
    std::uint64_t repeat_bytes = 0;
    std::string tail;
};

void send_scripted(const ScriptedAnswer& answer, httplib::Response& res);

// Shared by the server's worker threads, hence the mutex.
class Control {
public:
    void record(const httplib::Request& req, const RawTarget& target, const Params& params,
                const std::string& body);
    std::optional<ScriptedAnswer> next_answer();

    // Registers the endpoints under /__control; call before any catch-all route.
    void install(httplib::Server& server);

private:
    void script(const std::string& body, httplib::Response& res);
    void requests(httplib::Response& res);
    void reset(httplib::Response& res);

    std::mutex mutex_;
    std::deque<ScriptedAnswer> queue_;
    Json record_ = Json::array();
};

}  // namespace velto_node
