#pragma once

#include <filesystem>

namespace larkspan {

// The few operating-system calls the core needs, kept in one file so that the rest of the
// code stays portable.

// The folder that holds the running executable.
std::filesystem::path get_app_dir();
// A stop asked for from outside the process: an interrupt (SIGINT; Ctrl+C or Ctrl+Break in a
// Windows console), or a termination request (SIGTERM; a Windows console's close, logoff or
// shutdown event).
enum class OutsideStop { Interrupt, Termination };

// Calls `on_request` for each stop from outside. `on_request` runs in a signal context (POSIX)
// or on a thread of the system's (Windows) and tells whether a bridge took the request; a
// SIGTERM that none took ends the process at once, as by default, while an interrupt that none
// took is ignored. Windows ends the process when the handler of a close, logoff or shutdown
// event returns, so for those the handler calls `wait_for_orderly_end` (which must return
// within a few seconds) first. False when the system refuses.
bool install_termination_handlers(bool (*on_request)(OutsideStop) noexcept, void (*wait_for_orderly_end)());
// Clears the console through the system's command shell ("cls" on Windows, only when the program
// has a console; else "clear").
void clear_console();

// This user's folders for Larkspan's files (not created here); empty when the system names none.
// Configuration: $XDG_CONFIG_HOME/larkspan or ~/.config/larkspan; %APPDATA%\Larkspan;
// ~/Library/Application Support/Larkspan.
std::filesystem::path user_config_dir();
// State such as the log: $XDG_STATE_HOME/larkspan or ~/.local/state/larkspan;
// %LOCALAPPDATA%\Larkspan; ~/Library/Logs/Larkspan.
std::filesystem::path user_state_dir();
// The per-user folder of the lock files (units, log files), one and the same for every run of
// this user whatever its environment, so that a run from the desktop and one from cron or ssh
// find each other's locks: ~/.local/state/larkspan/run, whatever XDG_RUNTIME_DIR and
// XDG_STATE_HOME say; on macOS the user's own temporary folder (the one TMPDIR normally names,
// asked of the system) /Larkspan, else ~/Library/Caches/Larkspan; %LOCALAPPDATA%\Larkspan\Run.
std::filesystem::path user_runtime_dir();

}  // namespace larkspan
