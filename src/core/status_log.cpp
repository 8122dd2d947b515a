/*
 * Passes each message to the sink, if one is set, and then to the window's queue or else standard
 * output, all under one lock, so messages from several threads reach both places in the same
 * order.
 */
#include "core/status_log.h"

#include <cstdio>

#include "core/app_info.h"

namespace larkspan {

void StatusLog::log(const std::string& message) {
  std::lock_guard guard(lock_);
  if (sink_ != nullptr) sink_->write_line(message);
  if (GuiApp* gui = GUI_APP.load(std::memory_order_acquire)) {
    gui->add_log(message);
    return;
  }
  std::fwrite(message.data(), 1, message.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void StatusLog::set_sink(LogSink* sink) {
  // Waits for a message in progress, so the old sink is no longer in use once this returns.
  std::lock_guard guard(lock_);
  sink_ = sink;
}

void StatusLog::header() { log(header_text()); }

void StatusLog::start() {
  header();
  log("Starting...");
}

std::string header_text() {
  return std::string(APPLICATION_TITLE) + "  v" + VERSION +
         "\nPSX to WINCTRL PFPx CDU bridge - screen, keys, lights and brightness";
}

void log(const std::string& message) { STATUS.log(message); }

void log_debug(const std::string& message) {
  if (DEBUG.load(std::memory_order_relaxed)) STATUS.log(message);
}

void log_highlight(const std::string& message) { STATUS.log(message); }

}  // namespace larkspan
