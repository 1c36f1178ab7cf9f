// A child gets only the standard streams, even while another thread is
// making descriptors: on a system where a pipe is made in two steps, a
// child started between them would otherwise inherit it.

#include "platform/fd.hpp"
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// What the child lists of its own descriptors (the shell's listing opens one more).
std::string descriptors_of_a_child() {
    std::optional<velto::Pipe> out = velto::make_pipe();
    if (!out) return "no pipe";
    velto::Expected<velto::ChildProcess, velto::OsError> child =
        velto::ChildProcess::start("sh", {"-c", "cd /dev/fd && echo *"}, STDIN_FILENO, out->write_end.get());
    out->write_end.close();
    if (!child) return "not started";
    std::string listing;
    char buf[256];
    for (long n; (n = velto::read_some(out->read_end.get(), buf, sizeof buf)) > 0;)
        listing.append(buf, static_cast<std::size_t>(n));
    (void)child->reap();
    return listing;
}

TEST(SpawnChild, GetsOnlyTheStandardStreamsWhileAnotherThreadMakesPipes) {
    const std::string alone = descriptors_of_a_child();
    ASSERT_NE(alone, "not started");
    std::atomic<bool> done{false};
    std::thread maker([&done] {
        while (!done.load()) velto::make_pipe();
    });
    for (int i = 0; i < 200; ++i) EXPECT_EQ(descriptors_of_a_child(), alone) << "child " << i;
    done.store(true);
    maker.join();
}

}  // namespace
