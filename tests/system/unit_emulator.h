#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/virtual_display.h"

namespace larkspan::system {

using SteadyTime = std::chrono::steady_clock::time_point;

// One output report as the unit read it from the gadget, with the time of the read.
struct ReadReport {
  SteadyTime at;
  std::vector<std::uint8_t> bytes;
};

// The unit's side of the USB gadget (/dev/hidgN): a reader thread records every output report
// the host writes, with its time, and decodes it: light-control messages (report 02) into the
// current value of each light type, command and screen data reports (F0, F2) through the
// virtual display's decoder. Input reports (keys) are written on request. When the gadget is
// unbound the node goes away; the emulator notes it and can open the node again after a bind.
class UnitEmulator {
 public:
  explicit UnitEmulator(std::string node);
  ~UnitEmulator();
  UnitEmulator(const UnitEmulator&) = delete;
  UnitEmulator& operator=(const UnitEmulator&) = delete;

  // Waits for the node, opens it and starts reading; false on time-out.
  bool open(double timeout_seconds);
  void close();
  // True once the reader has seen the node go away (unbind) since the last open.
  bool gone() const;

  // Writes one input report; returns the time taken right before the write. Throws on failure.
  SteadyTime send(const std::vector<std::uint8_t>& report);

  std::vector<ReadReport> reports() const;
  std::size_t report_count() const;
  // Waits until `condition()` holds, re-testing after every report read; false on time-out.
  bool wait_until(const std::function<bool()>& condition, double timeout_seconds) const;

  // The display decoder fed with every report read since construction.
  const larkspan::testing::VirtualDisplay& display() const { return display_; }
  // Read time of the report that completed each screen, in order.
  std::vector<SteadyTime> screen_times() const;
  // Last value written to each light type (light-control messages), and every message's
  // (type, value) in order.
  std::map<int, int> lights() const;
  std::vector<std::pair<int, int>> light_history() const;

 private:
  void read_loop(int fd);
  void record(const std::vector<std::uint8_t>& report);

  std::string node_;
  int fd_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool gone_ = false;
  std::vector<ReadReport> reports_;
  std::vector<SteadyTime> screen_times_;
  std::map<int, int> lights_;
  std::vector<std::pair<int, int>> light_history_;
  larkspan::testing::VirtualDisplay display_;
};

}  // namespace larkspan::system
