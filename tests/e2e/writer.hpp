#pragma once
// A client that writes more than velto-mcp may read at once: the text goes
// to its stdin on a thread of its own, which blocks while velto-mcp does not
// read, and the bytes taken so far are counted.

#include "session.hpp"

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace e2e {

class Writer {
public:
    // A write to a velto-mcp that ended fails instead of ending the test program.
    Writer(Process& to, std::string text);
    ~Writer() { finish(); }
    Writer(const Writer&) = delete;

    std::size_t size() const { return text_.size(); }
    std::size_t accepted() const { return accepted_.load(); }
    // Whether the thread is done: all written, or velto-mcp ended.
    bool done() const { return done_.load(); }
    // Waits for the thread; a velto-mcp that reads nothing for a minute
    // without ending is killed, and so ends the write. Whether all of the
    // text was taken.
    bool finish();

private:
    static constexpr std::size_t PIECE = 64 * 1024;
    Process& to_;
    std::string text_;
    std::atomic<std::size_t> accepted_{0};
    std::atomic<bool> failed_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace e2e
