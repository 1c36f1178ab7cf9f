#pragma once
// What the POSIX ways of holding the termination signals share.

#include <csignal>

namespace velto {

// The signals TerminationSignals watches; bit i of its set is the i-th.
inline constexpr int TERMINATION_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// The watched signals of such a set of bits, as the system's signal set.
sigset_t signal_set(unsigned watched) noexcept;

// Ends the program by `signo` at its default action, or with status 128 +
// `signo` where that does not end it. Safe in a signal handler.
[[noreturn]] void end_by_default_action(int signo) noexcept;

}  // namespace velto
