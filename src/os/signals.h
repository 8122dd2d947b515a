#pragma once

namespace larkspan {

// A stop asked for from outside the process: an interrupt (SIGINT; Ctrl+C or Ctrl+Break in a
// Windows console), or a termination request (SIGTERM, and SIGHUP when the terminal goes; a
// Windows console's close, logoff or shutdown event).
enum class OutsideStop { Interrupt, Termination };

// Calls `on_request` for each stop from outside, and never ends the process itself: whoever
// takes the requests ends it in order. `on_request` runs in a signal context (POSIX) or on a
// thread of the system's (Windows). Windows ends the process when the handler of a close, logoff
// or shutdown event returns, so for those the handler calls `wait_for_orderly_end` (which must
// return within a few seconds) first. False when the system refuses.
bool install_termination_handlers(void (*on_request)(OutsideStop) noexcept, void (*wait_for_orderly_end)());

}  // namespace larkspan
