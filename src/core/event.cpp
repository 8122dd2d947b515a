/*
 * Sets a one-way flag and wakes its waiters, with a lock-free path for signal handlers.
 */
#include "core/event.h"

namespace larkspan {

void Event::set() {
  {
    // Without the lock, the store and notify could fall between a waiter's check and its sleep,
    // and be missed.
    std::lock_guard lock(mutex_);
    flag_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
}

void Event::set_from_signal() noexcept { flag_.store(true, std::memory_order_release); }

bool Event::wait_for(double seconds, const Clock& clock) {
  if (is_set()) return true;
  if (seconds <= 0) return false;
  const double deadline = clock.now() + seconds;
  std::unique_lock lock(mutex_);
  clock.wait_until(lock, changed_, deadline, [this] { return is_set(); });
  return is_set();
}

}  // namespace larkspan
