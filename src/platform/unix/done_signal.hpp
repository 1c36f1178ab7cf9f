#pragma once
// A descriptor a thread makes readable to say it is done, so that another
// can wait for it in one poll beside other descriptors: an eventfd on Linux,
// a pipe elsewhere.

namespace velto {

class DoneSignal {
public:
    DoneSignal() noexcept;
    DoneSignal(const DoneSignal&) = delete;
    DoneSignal& operator=(const DoneSignal&) = delete;
    ~DoneSignal();

    // -1 when none could be made.
    int fd() const noexcept { return fd_; }
    // Makes the descriptor readable.
    void notify() const noexcept;
    // Makes it unreadable again, once the waiter has seen it.
    void reset() const noexcept;

private:
    int fd_ = -1;
    int notify_fd_ = -1;  // the same as fd_ for an eventfd
};

}  // namespace velto
