// velto-node: a stand-in velto node for development, tests and benchmarks.
// It answers the routes velto-mcp sends from fixed sample data, on 127.0.0.1 only.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include "auth.hpp"
#include "control.hpp"
#include "http_util.hpp"
#include "options.hpp"
#include "routes.hpp"

namespace velto_node {
namespace {

constexpr const char* HOST = "127.0.0.1";

struct Node {
    Options options;
    Auth auth;
    Control control;
    Routes routes;

    Node(Options opts, Auth a)
        : options(std::move(opts)), auth(std::move(a)), routes(options, auth.required()) {}

    // Every request outside /__control: recorded first, then a scripted answer
    // if one is queued (it wins over auth and routing), else auth, else the route.
    void handle(const httplib::Request& req, httplib::Response& res, const std::string& body) {
        if (req.path.starts_with("/__control")) {
            reply_error(res, 404, "not_found", "no control endpoint " + req.method + " " + req.path);
            return;
        }
        const RawTarget target = split_target(req.target);
        const Params params = parse_query(target.query);
        control.record(req, target, params, body);
        if (options.latency.count() > 0) std::this_thread::sleep_for(options.latency);
        if (auto answer = control.next_answer()) {
            send_scripted(*answer, res);
        } else if (!auth.allows(req)) {
            Auth::reject(req, res);
        } else {
            routes.dispatch(ToolRequest{req, params, body}, res);
        }
    }
};

void on_exception(const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown error";
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    reply_error(res, 500, "internal", what);
}

// httplib's default also sets SO_REUSEPORT, which lets a second node bind the
// same port and silently take half of the requests.
void reuse_address_only(socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void install(httplib::Server& server, Node& node) {
    node.control.install(server);  // first: handlers match in registration order
    // Methods that may carry a body get a content reader, so read_body can
    // treat a request without Content-Length as empty.
    const auto with_body = [&node](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
        node.handle(req, res, read_body(req, reader));
    };
    const auto without_body = [&node](const httplib::Request& req, httplib::Response& res) {
        node.handle(req, res, req.body);
    };
    server.Get(".*", without_body).Options(".*", without_body);
    server.Post(".*", with_body).Put(".*", with_body).Patch(".*", with_body).Delete(".*", with_body);
    server.set_exception_handler(on_exception);
    server.set_socket_options(reuse_address_only);
    server.set_keep_alive_timeout(2);  // so a stop never waits long on an idle client
    // httplib's default pool is 8 threads; with --latency-ms that would cap a
    // concurrent benchmark at 8 requests in flight.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
}

// Returns the bound port, or -1.
int bind(httplib::Server& server, int port) {
    if (port == 0) return server.bind_to_any_port(HOST);
    return server.bind_to_port(HOST, port) ? port : -1;
}

// Turns stdin EOF into the same stop request as SIGTERM.
void watch_stdin() {
    std::thread([] {
        char buffer[4096];
        for (;;) {
            const auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            break;
        }
        ::kill(::getpid(), SIGTERM);
    }).detach();
}

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Serves until SIGINT, SIGTERM (or stdin EOF with the flag); the signals are
// blocked everywhere and taken with sigwait, so stopping needs no async-signal-safety.
int serve(Node& node) {
    const sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread exists
    std::signal(SIGPIPE, SIG_IGN);                   // httplib sends without MSG_NOSIGNAL

    httplib::Server server;
    install(server, node);
    const int port = bind(server, node.options.port);
    if (port < 0) {
        std::cerr << "velto-node: cannot listen on " << HOST << ":" << node.options.port << "\n";
        return 1;
    }
    std::cout << "listening on " << HOST << ":" << port << "\n" << std::flush;

    std::atomic<bool> finished = false;
    std::thread listener([&] {
        server.listen_after_bind();
        finished = true;
        ::kill(::getpid(), SIGTERM);  // wakes sigwait if the loop ended on its own
    });
    if (node.options.exit_on_stdin_eof) watch_stdin();
    // stop() is a no-op until the loop runs; wait for it so no stop is lost.
    while (!server.is_running() && !finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int signal = 0;
    sigwait(&signals, &signal);
    server.stop();
    listener.join();
    return 0;
}

}  // namespace
}  // namespace velto_node

int main(int argc, char** argv) {
    using namespace velto_node;
    Options options;
    try {
        options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::cerr << "velto-node: " << e.what() << "\n" << USAGE;
        return 2;
    }
    if (options.help) {
        std::cout << USAGE;
        return 0;
    }
    Auth auth;
    try {
        if (options.auth_file) auth = Auth::from_file(*options.auth_file);
    } catch (const std::exception& e) {
        std::cerr << "velto-node: " << e.what() << "\n";
        return 2;
    }
    Node node(std::move(options), std::move(auth));  // builds any bulk log body before listening
    return serve(node);
}
