#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace larkspan::system {

// Reads the status log of a running program from outside. With its window open the program
// shows its log only there, so the probe attaches gdb (tests/system/log-probe.gdb) and prints
// every message handed to the window, one "LOG " line each, into a file.
class LogProbe {
 public:
  explicit LogProbe(std::filesystem::path output);
  ~LogProbe();
  LogProbe(const LogProbe&) = delete;
  LogProbe& operator=(const LogProbe&) = delete;

  // Attaches to `pid` and waits until the probe is in place; false on time-out.
  bool attach(pid_t pid, const std::filesystem::path& script, double timeout_seconds);
  // Everything the probe has printed so far.
  std::string text() const;
  // Waits until `message` has been logged; false on time-out.
  bool wait_for(const std::string& message, double timeout_seconds) const;
  // Detaches (ends gdb); the program goes on.
  void detach();

 private:
  std::filesystem::path output_;
  pid_t gdb_ = -1;
};

}  // namespace larkspan::system
