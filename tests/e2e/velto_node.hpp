#pragma once
// The stand-in velto node (tools/velto-node), started for one test on an
// ephemeral port of 127.0.0.1 and stopped when the object goes (it also ends
// by itself when the test process dies, as its stdin then closes).

#include "session.hpp"
#include "tool_calls.hpp"

#include <string>
#include <vector>

namespace e2e {

// The node binary, from the VELTO_NODE environment variable.
std::string velto_node_binary();

class VeltoNode {
public:
    explicit VeltoNode(const std::vector<std::string>& extra_args = {});
    // "http://127.0.0.1:PORT"
    const std::string& url() const { return url_; }
    // Queues the answer to the next tool-route request.
    void script(const Json& answer) const;
    // Every tool-route request the node has received, oldest first.
    Json requests() const;

private:
    Process process_;
    std::string url_;
};

// A URL on 127.0.0.1 where nothing listens, while the object lives.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    const std::string& url() const { return url_; }

private:
    int socket_ = -1;
    std::string url_;
};

}  // namespace e2e
