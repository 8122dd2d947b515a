/*
 * Sets a lasting flag and lets threads wait for it up to a deadline on a given clock.
 */
#include "core/event.h"

namespace larkspan {

void Event::set() {
  {
    // Without the lock, a waiter could test the flag, miss the notify and sleep until its
    // deadline.
    std::lock_guard lock(mutex_);
    flag_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
}

void Event::set_from_signal() noexcept { flag_.store(true, std::memory_order_release); }

bool Event::wait_for(double seconds, const Clock& clock) { return wait_for(seconds, clock, {}); }

bool Event::wait_for(double seconds, const Clock& clock, const std::function<bool()>& done) {
  const auto ended = [&] { return is_set() || (done && done()); };
  if (ended()) return true;
  if (seconds <= 0) return false;
  const double deadline = clock.now() + seconds;
  std::unique_lock lock(mutex_);
  clock.wait_until(lock, changed_, deadline, ended);
  return ended();
}

}  // namespace larkspan
