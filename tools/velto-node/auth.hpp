#pragma once
// HTTP Basic auth against a file of user:token lines.

#include <set>
#include <string>

#include <httplib.h>

namespace velto_node {

class Auth {
public:
    // No file: every request is allowed.
    Auth() = default;
    // Throws std::runtime_error naming the file and line when it cannot be used.
    static Auth from_file(const std::string& path);

    bool required() const { return required_; }
    bool allows(const httplib::Request& req) const;
    // 401 with WWW-Authenticate and a JSON error document.
    static void reject(const httplib::Request& req, httplib::Response& res);

private:
    bool required_ = false;
    std::set<std::string> credentials_;  // "user:token", as Basic auth carries them
};

}  // namespace velto_node
