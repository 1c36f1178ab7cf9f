/*
 * Starts the node as a child process, learns its port from the first line it prints, and reaches
 * its control endpoints by running curl. The constructor builds the base URL that scripting and
 * request listing depend on. A separate class holds a port on which connections fail.
 */
#include "velto_node.hpp"

#include "harness.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace e2e {
namespace {

std::vector<std::string> node_argv(const std::vector<std::string>& extra_args) {
    std::vector<std::string> argv{velto_node_binary(), "--port", "0", "--exit-on-stdin-eof"};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    return argv;
}

// Runs the real curl against a control endpoint: a POST of `body`, or a GET
// without one; its output.
std::string control(const std::string& url, const std::optional<std::string>& body) {
    std::vector<std::string> argv{"curl", "-sS", "--fail"};
    if (body) argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data-binary", "@-"});
    argv.push_back(url);
    Process curl(argv, {});
    if (body) curl.write(*body);
    // With "@-" curl reads its body up to end of file, so a POST needs stdin closed before there
    // is any output to wait for.
    curl.close_stdin();
    std::string output = curl.read_rest();
    // "--fail" turns an HTTP status of 400 or above into a nonzero exit, so a refused control
    // request throws here too.
    if (curl.wait() != 0) throw std::runtime_error(url + " failed: " + output);
    return output;
}

}  // namespace

std::string velto_node_binary() { return required_env("VELTO_NODE"); }

VeltoNode::VeltoNode(const std::vector<std::string>& extra_args) : process_(node_argv(extra_args), {}) {
    const std::string line = process_.read_line();
    const std::string prefix = "listening on 127.0.0.1:";
    if (!line.starts_with(prefix)) throw std::runtime_error("velto-node said: " + line);
    url_ = "http://127.0.0.1:" + line.substr(prefix.size());
}

void VeltoNode::script(const Json& answer) const { control(url_ + "/__control/script", answer.dump()); }

Json VeltoNode::requests() const { return Json::parse(control(url_ + "/__control/requests", std::nullopt)); }

// Bound but not listening: a connection is refused, and no one else can take the port meanwhile.
ClosedPort::ClosedPort() {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The zeroed sin_port asks the kernel for a free port; getsockname then overwrites address
    // with the one chosen, which the URL needs.
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("could not reserve a port");
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

ClosedPort::~ClosedPort() { ::close(socket_); }

}  // namespace e2e
