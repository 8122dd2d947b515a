#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "core/gui_app.h"

namespace larkspan {

// Whether log_debug messages are shown. Set from the command line; the window's menu flips it.
inline std::atomic<bool> DEBUG{false};
// The status window once the entry point has created it; messages go there from then on.
inline std::atomic<GuiApp*> GUI_APP{nullptr};

// A second destination for every message, such as the log file. write_line is called under the
// status log's lock, one message at a time, and must not throw or log.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write_line(const std::string& message) noexcept = 0;
};

// Where every message goes: the window's queue once GUI_APP is set, standard output before.
class StatusLog {
 public:
  void log(const std::string& message);
  // The two-line status header as one message.
  void header();
  // The header, then "Starting...".
  void start();
  // Every message from now on also goes to `sink` (nullptr: no longer). The sink must stay
  // alive until it is replaced.
  void set_sink(LogSink* sink);

 private:
  std::mutex lock_;
  LogSink* sink_ = nullptr;
};

inline StatusLog STATUS;

void log(const std::string& message);
// Logs only while DEBUG is on; otherwise nothing happens at all.
void log_debug(const std::string& message);
// The same as log; the scratchpad command box is written with it.
void log_highlight(const std::string& message);

// "Larkspan  v1.54" and a credit line.
std::string header_text();

}  // namespace larkspan
