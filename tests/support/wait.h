#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace larkspan::testing {

// Waits until `condition` holds, polling every `poll` (2 ms unless a costly condition, such as
// reading a file, asks for less often); false on time-out.
inline bool eventually(const std::function<bool()>& condition, double timeout_seconds,
                       std::chrono::milliseconds poll = std::chrono::milliseconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace larkspan::testing
