#pragma once

#include <filesystem>

namespace larkspan {

// The few operating-system calls the core needs, kept in one file so that the rest of the
// code stays portable.

// The folder that holds the running executable.
std::filesystem::path get_app_dir();
// Installs `handler` for SIGINT; false when the system refuses.
bool install_sigint_handler(void (*handler)(int));
// Ignores SIGINT from now on; false when the system refuses.
bool ignore_sigint();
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

}  // namespace larkspan
