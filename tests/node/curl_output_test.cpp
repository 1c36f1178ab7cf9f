// curl's output read to its end, or the fixed message of what stopped it:
// a failed read, an answer past the bound, an answer beyond its room.

#include "node/curl_output.hpp"
#include "platform/handle.hpp"
#include "platform/signals.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

constexpr std::size_t MIB = std::size_t{1} << 20;

// Writes `bytes` of `fill` into a pipe from a thread, and gives its read end.
struct Feeder {
    explicit Feeder(std::size_t bytes, char fill = 'a') : pipe(*velto::make_pipe()) {
        velto::ignore_broken_pipes();  // the reader may stop first
        writer = std::thread([this, bytes, fill] {
            const std::string block(MIB, fill);
            for (std::size_t left = bytes; left > 0;) {
                const std::size_t n = std::min(left, block.size());
                if (velto::write_all(pipe.write_end.get(), std::string_view(block).substr(0, n)) != 0) break;
                left -= n;
            }
            pipe.write_end.close();
        });
    }
    ~Feeder() {
        pipe.read_end.close();  // a writer still writing then fails at once
        writer.join();
    }
    velto::Pipe pipe;
    std::thread writer;
};

TEST(CurlOutput, ReadsToTheEndOrSaysWhatStoppedIt) {
    struct Case {
        std::string name;
        std::size_t bytes;
        std::size_t room;
        std::string failure;  // empty: all of it arrives
    };
    const Case cases[] = {
        {"a small answer", 1000, 4 * MIB, ""},
        {"an answer at the bound", velto::MAX_NODE_ANSWER_BYTES, velto::MAX_NODE_ANSWER_BYTES + 2, ""},
        {"an answer past the bound", velto::MAX_NODE_ANSWER_BYTES + 1, velto::MAX_NODE_ANSWER_BYTES + 2,
         std::string(velto::NODE_ANSWER_TOO_LARGE)},
        {"an answer beyond its room", 3 * MIB, 2 * MIB, std::string(velto::NODE_ANSWER_BEYOND_MEMORY)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feeder feeder(c.bytes);
        velto::CurlOutput output(feeder.pipe.read_end.get(), c.room, MIB);
        const velto::Result<std::string_view> all = output.read_to_end();
        if (c.failure.empty()) {
            ASSERT_TRUE(all.has_value());
            EXPECT_EQ(all->size(), c.bytes);
        } else {
            ASSERT_FALSE(all.has_value());
            EXPECT_EQ(all.error().message, c.failure);
        }
    }
}

TEST(CurlOutput, AFailedReadIsAFailureNotAnException) {
    std::optional<velto::Pipe> pipe = velto::make_pipe();
    ASSERT_TRUE(pipe);
    velto::CurlOutput output(pipe->write_end.get(), MIB, MIB);  // reading a write end fails (EBADF)
    const velto::Result<std::string_view> all = output.read_to_end();
    ASSERT_FALSE(all.has_value());
    EXPECT_EQ(all.error().message, "could not read curl's output");
    EXPECT_FALSE(output.more());  // and stays ended
}

}  // namespace
