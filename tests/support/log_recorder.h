#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/gui_app.h"
#include "core/status_log.h"

namespace larkspan::testing {

// Captures every logged message by standing in for the status window; restores the previous
// sink when it goes away.
class LogRecorder final : public GuiApp {
 public:
  LogRecorder() : previous_(GUI_APP.exchange(this)) {}
  ~LogRecorder() override { GUI_APP.store(previous_); }
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  void add_log(const std::string& message) override {
    std::lock_guard guard(mutex_);
    messages_.push_back(message);
  }

  std::vector<std::string> messages() const {
    std::lock_guard guard(mutex_);
    return messages_;
  }
  bool contains(const std::string& message) const {
    std::lock_guard guard(mutex_);
    for (const auto& m : messages_) {
      if (m == message) return true;
    }
    return false;
  }
  void clear() {
    std::lock_guard guard(mutex_);
    messages_.clear();
  }

 private:
  GuiApp* previous_;
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

// Sets DEBUG for the life of the object.
class ScopedDebug {
 public:
  explicit ScopedDebug(bool on) : previous_(DEBUG.exchange(on)) {}
  ~ScopedDebug() { DEBUG.store(previous_); }
  ScopedDebug(const ScopedDebug&) = delete;
  ScopedDebug& operator=(const ScopedDebug&) = delete;

 private:
  bool previous_;
};

}  // namespace larkspan::testing
