#include "os/console.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#endif

namespace larkspan {

#if defined(_WIN32)
namespace {

// Set once this process has opened a console window of its own and writes its output there.
bool output_in_own_console = false;

// A standard handle the program was given at start: output redirected to a file or a pipe.
bool handle_given(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

void attach_windows_console(bool debug) {
  const bool out_given = handle_given(STD_OUTPUT_HANDLE);
  const bool err_given = handle_given(STD_ERROR_HANDLE);
  if (out_given && err_given) return;  // both redirected: leave them so
  // Started from a console (cmd, PowerShell): write to it. Started from Explorer or a
  // shortcut: a console window of its own only for --debug.
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
    if (!debug || !AllocConsole()) return;
    // "cls" writes a form feed into an output redirected to a file: only clear the window.
    output_in_own_console = !out_given;
  }
  // Point the C streams, and with them the C++ streams, at the console.
  FILE* stream = nullptr;
  if (!out_given && freopen_s(&stream, "CONOUT$", "w", stdout) == 0) std::cout.clear();
  if (!err_given && freopen_s(&stream, "CONOUT$", "w", stderr) == 0) std::cerr.clear();
  // The log is UTF-8.
  SetConsoleOutputCP(CP_UTF8);
}

void clear_console() {
  if (!output_in_own_console || GetConsoleWindow() == nullptr) return;
  const int status = std::system("cls");
  (void)status;
}
#endif

}  // namespace larkspan
