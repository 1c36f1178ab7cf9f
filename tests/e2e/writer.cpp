// The writing client: one thread, a piece at a time.

#include "writer.hpp"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <exception>

namespace e2e {

using namespace std::chrono_literals;

Writer::Writer(Process& to, std::string text) : to_(to), text_(std::move(text)) {
    ::signal(SIGPIPE, SIG_IGN);
    // Started in the body, once text_ and the flags are built; text_ does not change afterwards,
    // so size() may be read meanwhile.
    thread_ = std::thread([this] {
        try {
            for (std::size_t at = 0; at < text_.size(); at += PIECE) {
                to_.write(text_.substr(at, PIECE));
                // Counted once write() has returned and capped for the last piece: 100000 bytes of
                // text give 65536, then 100000.
                accepted_.store(std::min(at + PIECE, text_.size()));
            }
        } catch (const std::exception&) {
            failed_.store(true);
        }
        done_.store(true);
    });
}

// A second call, such as the destructor's, finds no joinable thread and just returns the same
// result.
bool Writer::finish() {
    if (thread_.joinable()) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done_.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
        if (!done_.load() && to_.pid() > 0) ::kill(to_.pid(), SIGKILL);
        thread_.join();
    }
    return !failed_.load() && accepted_.load() == text_.size();
}

}  // namespace e2e
