#pragma once

#include <atomic>

namespace larkspan {

// Where a bridge is with its unit, as the window's title shows it. Only a bridge that waits
// for its unit (RECONNECT = yes) leaves Running.
enum class UnitState { Running, Waiting, Starting };

// Set while the bridge thread's routine runs; the window reads it for "Quit"/"Close".
class BridgeThreadState {
 public:
  void mark_started() { alive_.store(true); }
  void mark_ended() { alive_.store(false); }
  bool alive() const { return alive_.load(); }

 private:
  std::atomic<bool> alive_{false};
};

}  // namespace larkspan
