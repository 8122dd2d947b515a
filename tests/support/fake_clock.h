#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "core/clock.h"

namespace larkspan::testing {

// A monotonic clock that moves only when told. Timed waits on it end when advance() (or a
// sleep) takes the clock to their deadline, and tests can see how many waits are pending and
// when the next one ends.
//
// Sleeping either advances the clock at once (the default: start-up pauses take no time) or
// waits like any other wait until the test advances the clock (Sleep::Waits, for tests of
// pacing). A running clock (Flow::Runs) also moves with real time, so that timers fire by
// themselves while sleeps still take no time: the whole bridge runs at its real pace without
// its start-up pauses.
class FakeClock final : public Clock {
 public:
  enum class Sleep { Advances, Waits };
  enum class Flow { Stands, Runs };

  explicit FakeClock(double start = 1000.0, Sleep sleep = Sleep::Advances, Flow flow = Flow::Stands)
      : now_(start), sleep_(sleep), flow_(flow), real_start_(std::chrono::steady_clock::now()) {}
  explicit FakeClock(Sleep sleep) : FakeClock(1000.0, sleep) {}
  explicit FakeClock(Flow flow) : FakeClock(1000.0, Sleep::Advances, flow) {}

  double now() const override {
    std::lock_guard guard(mutex_);
    return now_unlocked();
  }

  void sleep_for(double seconds) const override {
    if (seconds <= 0) return;
    std::unique_lock lock(mutex_);
    slept_ += seconds;
    if (sleep_ == Sleep::Advances) {
      advance_unlocked(seconds);
      return;
    }
    const double deadline = now_unlocked() + seconds;
    const auto entry = pending_.insert(pending_.end(), Pending{deadline, nullptr});
    while (now_unlocked() < deadline) {
      if (flow_ == Flow::Runs) {
        own_changed_.wait_for(lock, real_slice(deadline - now_unlocked()));
      } else {
        own_changed_.wait(lock);
      }
    }
    pending_.erase(entry);
  }

  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, double deadline,
                  const std::function<bool()>& done) const override {
    std::list<Pending>::iterator entry;
    {
      std::lock_guard guard(mutex_);
      entry = pending_.insert(pending_.end(), Pending{deadline, &changed});
    }
    bool result = false;
    while (true) {
      if (done()) {
        result = true;
        break;
      }
      if (now() >= deadline) break;
      // advance() notifies `changed` without the caller's lock, so a notification that lands
      // between the look at the time above and this wait is missed: the short real-time slice
      // catches it.
      const std::chrono::duration<double> slice =
          flow_ == Flow::Runs ? real_slice(deadline - now()) : std::chrono::duration<double>(LOST_WAKE_UP_SLICE);
      changed.wait_for(lock, slice);
    }
    std::lock_guard guard(mutex_);
    pending_.erase(entry);
    return result;
  }

  void advance(double seconds) {
    std::lock_guard guard(mutex_);
    advance_unlocked(seconds);
  }

  double total_slept() const {
    std::lock_guard guard(mutex_);
    return slept_;
  }

  // Timed waits and waiting sleeps under way.
  std::size_t waiting() const {
    std::lock_guard guard(mutex_);
    return pending_.size();
  }

  // The earliest deadline of the waits under way, if any.
  std::optional<double> next_deadline() const {
    std::lock_guard guard(mutex_);
    std::optional<double> next;
    for (const Pending& p : pending_) next = next ? std::min(*next, p.deadline) : p.deadline;
    return next;
  }

  // Waits in real time until at least `count` waits are under way; false on time-out.
  bool wait_for_waiting(std::size_t count, double timeout_seconds = 5.0) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    while (waiting() < count) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  struct Pending {
    double deadline;
    std::condition_variable* changed;  // none for a waiting sleep, which waits on own_changed_
  };

  static constexpr std::chrono::milliseconds LOST_WAKE_UP_SLICE{10};

  double now_unlocked() const {
    if (flow_ == Flow::Stands) return now_;
    return now_ + std::chrono::duration<double>(std::chrono::steady_clock::now() - real_start_).count();
  }

  void advance_unlocked(double seconds) const {
    if (seconds > 0) now_ += seconds;
    for (const Pending& p : pending_) {
      if (p.changed != nullptr) p.changed->notify_all();
    }
    own_changed_.notify_all();
  }

  // On a running clock: the real time `left` until a deadline, at most one slice.
  static std::chrono::duration<double> real_slice(double left) {
    return std::chrono::duration<double>(
        std::clamp(left, 0.0, std::chrono::duration<double>(LOST_WAKE_UP_SLICE).count()));
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable own_changed_;
  mutable double now_;
  mutable double slept_ = 0;
  mutable std::list<Pending> pending_;
  const Sleep sleep_;
  const Flow flow_;
  const std::chrono::steady_clock::time_point real_start_;
};

}  // namespace larkspan::testing
