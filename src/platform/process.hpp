#pragma once
// Child processes: started without a shell with an argument vector and
// their standard streams, killed, waited for and reaped, each through the
// one object that owns the child.
//
// A child that has ended stays the system's to name until it is reaped:
// until then its id cannot go to another process. So a child may be killed
// from another thread while its owner waits for its end, as long as the
// waiting leaves it unreaped (ChildWatch) and the reaping happens under the
// same lock as the killing: no kill can then reach a process that merely took
// the ended child's id.

#include "platform/native_handle.hpp"
#include "platform/os_error.hpp"
#include "platform/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// The system's number for a process: for a parent to watch, and for
// diagnostics and tests.
using ProcessId = int;

// What start is to be given to run the program known as `name`: the name
// itself, which start looks up on PATH as a shell would.
std::string program_to_run(std::string_view name);

// How a child ended: it exited with a code of its own, or a signal ended it.
struct ChildExit {
    enum class Way { exited, signalled };
    Way way;
    int number;  // the exit code, or the signal's number

    // Whether it exited with code 0.
    bool exited_cleanly() const noexcept { return way == Way::exited && number == 0; }
    bool operator==(const ChildExit&) const = default;
};

// Waits for a child's end on behalf of its owner, without owning it: made
// under the owner's lock, it waits outside it while the owner may kill the
// child. The child is still unreaped when the wait returns, unless its owner
// reaped it meanwhile, which also ends the wait.
class ChildWatch {
public:
    ChildWatch(ChildWatch&& other) noexcept;
    ChildWatch& operator=(ChildWatch&&) = delete;
    ChildWatch(const ChildWatch&) = delete;
    ~ChildWatch();

    // Waits until the child has ended, leaving it unreaped.
    void wait_until_ended() const noexcept;

private:
    friend class ChildProcess;
    explicit ChildWatch(std::intptr_t native) noexcept : native_(native) {}
    std::intptr_t native_;
};

// A started child, owned: moved, never copied. Destroyed while it still
// runs or is unreaped, it is killed and reaped, so that none is left behind.
class ChildProcess {
public:
    // Starts `program` (as program_to_run gives it) with `args` after its
    // name. Its standard input and output are the given descriptors, its
    // standard error goes to the null device, no other descriptor crosses,
    // SIGPIPE is back at its default and no signal is blocked.
    static Expected<ChildProcess, OsError> start(const std::string& program, const std::vector<std::string>& args,
                                                 NativeHandle input, NativeHandle output);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ~ChildProcess();

    // Its id while this holds it: -1 once it is reaped or moved away.
    ProcessId id() const noexcept;
    // Kills the child, which stays unreaped: its id is still its own.
    void kill() const noexcept;
    // A watch on its end, for a thread that waits while another may kill it.
    ChildWatch watch() const noexcept;
    // Waits for the child's end and reaps it: how it ended, or the error of
    // the wait. Either way the child is gone from this object.
    Expected<ChildExit, OsError> reap() noexcept;

private:
    explicit ChildProcess(std::intptr_t native) noexcept : native_(native) {}
    std::intptr_t native_;  // the process id on POSIX; -1 once reaped or moved from
};

}  // namespace velto
