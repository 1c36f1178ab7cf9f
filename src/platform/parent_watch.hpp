#pragma once
// The end of the process that started velto-mcp ends velto-mcp too, the way
// a termination signal does: a thread of its own waits for that parent to
// end and then sends this process the signal, so that a running call's curl
// is killed and reaped and its body file removed by the one path that
// already does so. Without it, a client that dies without closing anything,
// or a launcher that passes SIGTERM only to the shell between it and us (as
// `npm exec` does), would leave velto-mcp and its curl running.
//
// The watching thread keeps every termination signal blocked, so that a
// signal reaches the main thread as before: at once while idle, held for it
// while a message is handled.
//
// The parent is the process, not the thread that started us: a client whose
// starting thread ends while the client goes on does not end velto-mcp.
// Linux waits on a pidfd of the parent, macOS on a kqueue; elsewhere, and
// where those are refused, the parent id is looked at four times a second
// (platform/unix/parent_end.hpp).

#include "platform/process.hpp"

namespace velto {

// The process that started this one. Read first thing, before start-up: a
// parent that ends while velto-mcp starts is then still the one watched.
ProcessId parent_process() noexcept;

// Starts watching `parent` (from parent_process), if a termination signal is
// there to end the program with (one not ignored at start); call before any
// other thread is started. A parent that has ended already ends the program
// at once. False when no watch could be started.
bool end_with_parent(ProcessId parent) noexcept;


}  // namespace velto
