#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace larkspan {

// Monotonic time in seconds, sleeping and timed waits, behind one seam so that tests can drive
// time without waiting for it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() const = 0;
  virtual void sleep_for(double seconds) const = 0;
  // Waits on `changed`, which `lock` guards, until `done()` holds or the clock reaches
  // `deadline` (a time of now()); true when done() holds. Whoever makes done() true notifies
  // `changed`. Deadlines are taken on the caller's thread, so a wait started on another thread
  // ends at the same time however late that thread runs.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, double deadline,
                          const std::function<bool()>& done) const = 0;
};

// The process's monotonic clock (std::chrono::steady_clock), real sleeping and real waits.
const Clock& steady_clock();

// Sleeps `seconds` on `clock` in steps of at most 0.05 s, ending early once `stop_asked()`
// holds; false when it did. Without `stop_asked`, one sleep of `seconds`.
bool sleep_unless(const Clock& clock, double seconds, const std::function<bool()>& stop_asked);

}  // namespace larkspan
