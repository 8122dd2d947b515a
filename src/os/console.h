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

// Clears the console through the system's command shell ("cls" on Windows, only when the program
// has a console; else "clear").
void clear_console();

}  // namespace larkspan
