#include "psx/serial_worker.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace larkspan {

struct SerialWorker::State {
  mutable std::mutex mutex;
  std::condition_variable changed;
  // The task that has begun; the thread runs it and then takes the next waiting one.
  std::optional<std::function<void()>> current;
  struct Waiting {
    std::optional<std::string> key;
    std::function<void()> task;
  };
  std::deque<Waiting> waiting;
  bool closed = false;
  bool ended = false;  // the thread has left its loop

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return current.has_value() || closed; });
      if (!current) break;  // closed and idle
      std::function<void()> task = std::move(*current);
      lock.unlock();
      try {
        task();
      } catch (...) {
        // Nobody waits for a task's result; the next one runs all the same.
      }
      task = nullptr;
      lock.lock();
      current.reset();
      if (!waiting.empty() && !closed) {
        current = std::move(waiting.front().task);
        waiting.pop_front();
      }
      changed.notify_all();
    }
    ended = true;
    changed.notify_all();
  }
};

SerialWorker::SerialWorker() : state_(std::make_shared<State>()) {}

SerialWorker::~SerialWorker() {
  close();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // the last owner let go inside a task: the thread ends by itself
  } else {
    thread_.join();
  }
}

bool SerialWorker::post(std::function<void()> task) { return post_keyed(std::nullopt, std::move(task)); }

bool SerialWorker::post_unless_waiting(const std::string& key, std::function<void()> task) {
  return post_keyed(key, std::move(task));
}

bool SerialWorker::post_keyed(const std::optional<std::string>& key, std::function<void()> task) {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return false;
  if (state_->current) {
    if (key && std::any_of(state_->waiting.begin(), state_->waiting.end(),
                           [&](const State::Waiting& waiting) { return waiting.key == key; })) {
      return true;
    }
    state_->waiting.push_back({key, std::move(task)});
    return true;
  }
  state_->current = std::move(task);
  // The thread holds the shared state, never `this`, so it may outlive a worker let go.
  if (!thread_.joinable()) thread_ = std::thread([state = state_] { state->run(); });
  state_->changed.notify_all();
  return true;
}

void SerialWorker::close() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->waiting.clear();
  }
  state_->changed.notify_all();
}

bool SerialWorker::join_for(double seconds) {
  close();  // a post() after this never touches the thread
  if (!thread_.joinable()) return true;
  if (thread_.get_id() == std::this_thread::get_id()) return false;
  bool ended = false;
  {
    std::unique_lock lock(state_->mutex);
    ended = state_->changed.wait_for(lock, std::chrono::duration<double>(seconds > 0 ? seconds : 0),
                                     [this] { return state_->ended; });
  }
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();
  }
  return ended;
}

std::size_t SerialWorker::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiting.size();
}

bool SerialWorker::busy() const {
  std::lock_guard lock(state_->mutex);
  return state_->current.has_value();
}

}  // namespace larkspan
