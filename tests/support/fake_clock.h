#pragma once

#include <atomic>
#include <mutex>

#include "core/clock.h"

namespace larkspan::testing {

// A monotonic clock that moves only when told; sleeping advances it at once.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(double start = 1000.0) : now_(start) {}
  double now() const override {
    std::lock_guard guard(mutex_);
    return now_;
  }
  void sleep_for(double seconds) const override {
    std::lock_guard guard(mutex_);
    if (seconds > 0) now_ += seconds;
    slept_ += seconds > 0 ? seconds : 0;
  }
  void advance(double seconds) {
    std::lock_guard guard(mutex_);
    now_ += seconds;
  }
  double total_slept() const {
    std::lock_guard guard(mutex_);
    return slept_;
  }

 private:
  mutable std::mutex mutex_;
  mutable double now_;
  mutable double slept_ = 0;
};

}  // namespace larkspan::testing
