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
// Clears the console through the system's command shell ("cls" on Windows, else "clear").
void clear_console();

}  // namespace larkspan
