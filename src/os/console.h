#pragma once

namespace larkspan {

// Larkspan is a windowed program on Windows, so it starts without a console. This connects
// standard output and standard error to the console of the command prompt it was started from,
// or, when there is none and `debug` is set (--debug), to a console of its own. Without either,
// output goes nowhere, as for any windowed program. Call it first thing in main. Elsewhere the
// program always has its terminal, and this does nothing.
#if defined(_WIN32)
void attach_windows_console(bool debug);
#else
inline void attach_windows_console(bool /*debug*/) {}
#endif

// Clears the console window that Larkspan opened for itself (Windows, --debug started from a
// shortcut) and writes its output to, through "cls". The terminal or command prompt Larkspan was
// started from is never cleared, nor its scrollback: it is the user's. Larkspan opens no console
// of its own on other systems, so there this clears nothing.
#if defined(_WIN32)
void clear_console();
#else
inline void clear_console() {}
#endif

}  // namespace larkspan
