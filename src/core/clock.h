#pragma once

namespace larkspan {

// Monotonic time in seconds and sleeping, behind one seam so that tests can drive time
// without waiting for it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() const = 0;
  virtual void sleep_for(double seconds) const = 0;
};

// The process's monotonic clock (std::chrono::steady_clock) and real sleeping.
const Clock& steady_clock();

}  // namespace larkspan
