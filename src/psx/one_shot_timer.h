#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "core/clock.h"

namespace larkspan {

// Runs an action once, `seconds` on `clock` after construction, on a thread of its own. cancel() keeps
// an action that has not fired yet from ever running; an action already under way runs to its
// end. A failure of the action ends that run quietly. The owner joins the thread (join() or
// the destructor), so no timer thread outlives the state its action uses.
class OneShotTimer {
 public:
  OneShotTimer(double seconds, std::function<void()> action, const Clock& clock);
  // Cancels and joins.
  ~OneShotTimer();
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  void cancel();
  // Waits until the thread has ended (at once when it has). Called from the timer's own
  // action it lets the thread go instead.
  void join();
  // True once the action has run (or the timer was cancelled) and the thread is about to end.
  bool finished() const;
  // True when the action started.
  bool fired() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace larkspan
