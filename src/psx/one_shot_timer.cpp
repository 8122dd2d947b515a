#include "psx/one_shot_timer.h"

#include <condition_variable>
#include <mutex>

namespace larkspan {

struct OneShotTimer::State {
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool cancelled = false;
  bool fired = false;
  bool finished = false;
};

OneShotTimer::OneShotTimer(double seconds, std::function<void()> action, const Clock& clock)
    : state_(std::make_shared<State>()) {
  // The time runs from here, not from whenever the thread gets going.
  const double deadline = clock.now() + (seconds > 0 ? seconds : 0);
  // The thread holds the shared state, never `this`, so it may outlive a detached timer.
  thread_ = std::thread([state = state_, deadline, &clock, action = std::move(action)]() mutable {
    bool run = false;
    {
      std::unique_lock lock(state->mutex);
      clock.wait_until(lock, state->changed, deadline, [&] { return state->cancelled; });
      run = !state->cancelled;
      state->fired = run;
    }
    if (run) {
      try {
        action();
      } catch (...) {
        // The run ends here; whatever it was doing is lost, as a timer has nobody to tell.
      }
    }
    action = nullptr;
    {
      std::lock_guard lock(state->mutex);
      state->finished = true;
    }
  });
}

OneShotTimer::~OneShotTimer() {
  cancel();
  join();
}

void OneShotTimer::cancel() {
  {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
  }
  state_->changed.notify_all();
}

void OneShotTimer::join() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
    return;
  }
  thread_.join();
}

bool OneShotTimer::finished() const {
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

bool OneShotTimer::fired() const {
  std::lock_guard lock(state_->mutex);
  return state_->fired;
}

}  // namespace larkspan
