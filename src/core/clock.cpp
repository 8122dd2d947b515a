/*
 * Reads, sleeps and waits on the steady clock, and splits long sleeps into short steps so that a
 * stop request is noticed early.
 */
#include "core/clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace larkspan {

namespace {
class SteadyClock final : public Clock {
 public:
  double now() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  void sleep_for(double seconds) const override {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, double deadline,
                  const std::function<bool()>& done) const override {
    // The deadline counts seconds from the same epoch now() uses, so it converts straight back to
    // a time point.
    const auto until = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(deadline)));
    return changed.wait_until(lock, until, done);
  }
};
}  // namespace

const Clock& steady_clock() {
  static const SteadyClock clock;
  return clock;
}

bool sleep_unless(const Clock& clock, double seconds, const std::function<bool()>& stop_asked) {
  if (!stop_asked) {
    clock.sleep_for(seconds);
    return true;
  }
  constexpr double STEP_SECONDS = 0.05;
  // For 0.12 s the sleeps are 0.05, 0.05 and about 0.02.
  for (double left = seconds; left > 0; left -= STEP_SECONDS) {
    if (stop_asked()) return false;
    clock.sleep_for(std::min(STEP_SECONDS, left));
  }
  // Catches a stop that came during the last sleep.
  return !stop_asked();
}

}  // namespace larkspan
