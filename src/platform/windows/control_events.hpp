#pragma once
// What the parent's watch shares with the termination signals on Windows.

namespace velto {

// Ends the program as the console's close would: at once while no message
// runs, else by the main thread once the message thread has been told.
// Never returns; false when no termination signal is watched.
bool end_as_by_console_close() noexcept;

}  // namespace velto
