#include "core/event.h"

#include <chrono>

namespace larkspan {

void Event::set() {
  {
    std::lock_guard lock(mutex_);
    flag_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
}

void Event::set_from_signal() noexcept { flag_.store(true, std::memory_order_release); }

bool Event::wait_for(double seconds) {
  if (is_set()) return true;
  if (seconds <= 0) return false;
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return is_set(); });
  return is_set();
}

}  // namespace larkspan
