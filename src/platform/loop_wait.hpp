#pragma once
// All that the message loop waits on, in one object: the next input, the end
// of the message being handled on a thread of its own, a termination signal,
// and the end of whoever reads the replies. The loop is told which came and
// handed what was read; how the platform waits, and whether it reads on a
// thread of its own, is the platform's business.

#include "platform/native_handle.hpp"
#include "platform/os_error.hpp"
#include "platform/signals.hpp"

#include <cstddef>
#include <memory>
#include <span>

namespace velto {

// What a wait ended with.
struct Wake {
    enum class Kind {
        Input,        // `bytes` were read into the room
        InputEnd,     // input has ended
        InputFailed,  // reading it failed with `error`
        MessageDone,  // the running message's thread said it is done
        ReaderGone,   // nobody can read the replies any more
        TimedOut,     // the wait's time ran out first
    };
    Kind kind;
    std::size_t bytes = 0;
    OsError error = OsError(0);
};

class LoopWait {
public:
    // Input is read from `input`; `output` is where the replies go, watched
    // for its reader. A pipe or socket has a reader that can go; a file or a
    // terminal has none.
    LoopWait(NativeHandle input, NativeHandle output, const TerminationSignals& signals);
    LoopWait(const LoopWait&) = delete;
    LoopWait& operator=(const LoopWait&) = delete;
    ~LoopWait();

    // False when the platform could not make what a wait beside a message needs.
    bool usable() const noexcept;

    // Until there is input, read into `room` (not empty); ReaderGone first
    // when nobody reads the replies any more, where the platform can tell
    // without a timer (not on Windows). Nothing else ends it: no timer.
    Wake next_input(std::span<char> room);

    // What a wait beside a running message looks for besides its end.
    struct Beside {
        bool read_input = false;    // input, read into the room
        bool watch_reader = false;  // ReaderGone, told once, where next_input can tell
        int timeout_ms = -1;        // TimedOut after this long; none when negative
    };
    // Until the running message is done, or what `beside` asks for comes. A
    // termination signal ends the program from here, as TerminationSignals
    // says, with the signals held (block()) while the message runs.
    Wake beside_message(const Beside& beside, std::span<char> room);

    // Called on the message's thread when it is done; the next beside_message
    // returns MessageDone, once.
    void message_done() const noexcept;

private:
    struct Native;  // the platform's own
    std::unique_ptr<Native> native_;
};

}  // namespace velto
