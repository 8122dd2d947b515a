/*
 * Passes stops from outside the process to two callbacks that install_termination_handlers keeps
 * in file-wide atomics. The system calls the handler, which sorts the event into an interrupt or a
 * termination and hands that to the request callback. On Windows the closing events then also run
 * the wait callback before the handler returns.
 */
#include "os/signals.h"

#include <atomic>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#endif

namespace larkspan {

namespace {
std::atomic<void (*)(OutsideStop) noexcept> termination_request{nullptr};
std::atomic<void (*)()> termination_wait{nullptr};

#if defined(_WIN32)
BOOL WINAPI on_console_event(DWORD event) {
  const auto request = termination_request.load();
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (request != nullptr) request(OutsideStop::Interrupt);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (request != nullptr) request(OutsideStop::Termination);
      if (const auto wait = termination_wait.load()) wait();
      return TRUE;
    default:
      return FALSE;
  }
}
#else
extern "C" void on_termination_signal(int signal_number) {
  const auto request = termination_request.load();
  if (request != nullptr) request(signal_number == SIGINT ? OutsideStop::Interrupt : OutsideStop::Termination);
}
#endif
}  // namespace

bool install_termination_handlers(void (*on_request)(OutsideStop) noexcept, void (*wait_for_orderly_end)()) {
  // Stored before the handlers go in, so an event right after installation already finds its
  // callbacks.
  termination_request.store(on_request);
  termination_wait.store(wait_for_orderly_end);
#if defined(_WIN32)
  return SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
#else
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets restartable system calls resume after the handler instead of failing with
  // EINTR.
  action.sa_flags = SA_RESTART;
  return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0 &&
         sigaction(SIGHUP, &action, nullptr) == 0;
#endif
}

}  // namespace larkspan
