#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace larkspan::testing {

// Waits until `condition` holds, polling every 2 ms; false on time-out.
inline bool eventually(const std::function<bool()>& condition, double timeout_seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace larkspan::testing
