#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "core/clock.h"

namespace larkspan {

// A flag that is set once and never cleared, with a timed wait. `set_from_signal` only
// stores the lock-free atomic flag, which is all a signal handler may do; waiters see it at
// the end of their time-out, so callers that must react to it wait in short slices.
class Event {
 public:
  void set();
  void set_from_signal() noexcept;
  bool is_set() const noexcept { return flag_.load(std::memory_order_acquire); }
  // Waits until the event is set or `seconds` have passed on `clock`; true when it is set.
  bool wait_for(double seconds, const Clock& clock);
  // The same, ending also once `done()` holds, as a clock's wait sees it (at the latest when the
  // time is up); true when the event is set or done() holds.
  bool wait_for(double seconds, const Clock& clock, const std::function<bool()>& done);

 private:
  std::atomic<bool> flag_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace larkspan
