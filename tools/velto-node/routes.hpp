#pragma once
// The tool routes: the paths the bridge sends, answered from the sample data.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

#include "http_util.hpp"
#include "options.hpp"

namespace velto_node {

struct ToolRequest {
    const httplib::Request& http;
    const Params& params;  // decoded, in the order sent
    const std::string& body;

    const std::string* param(std::string_view name) const { return find_param(params, name); }
};

class Routes {
public:
    Routes(const Options& options, bool auth_required);

    // Answers any tool-route request; unknown method and path pairs get a 404 JSON.
    void dispatch(const ToolRequest& req, httplib::Response& res);

private:
    using Handler = void (Routes::*)(const ToolRequest&, httplib::Response&);
    struct Route {
        std::string_view method;
        std::string_view path;
        Handler handler;
    };
    static const Route ROUTES[];

    // Writes (routes.cpp)
    void submit(const ToolRequest& req, httplib::Response& res);
    void submit_batch(const ToolRequest& req, httplib::Response& res);
    void appeal(const ToolRequest& req, httplib::Response& res);
    void workspace(const ToolRequest& req, httplib::Response& res);
    void archive(const ToolRequest& req, httplib::Response& res);
    Json admit(const Json& op);

    // Reads (queries.cpp)
    void view(const ToolRequest& req, httplib::Response& res);
    void log(const ToolRequest& req, httplib::Response& res);
    void reviews(const ToolRequest& req, httplib::Response& res);
    void schema(const ToolRequest& req, httplib::Response& res);
    void search(const ToolRequest& req, httplib::Response& res);
    void profile(const ToolRequest& req, httplib::Response& res);
    void serve_bulk_log(httplib::Response& res) const;

    std::atomic<std::int64_t> next_seq_;
    bool auth_required_;
    std::string bulk_log_;  // empty unless --log-body-bytes or --plain-body-bytes
    std::string bulk_log_type_;
};

}  // namespace velto_node
