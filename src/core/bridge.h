#pragma once

#include <atomic>
#include <filesystem>
#include <iosfwd>

#include "core/bridge_ports.h"
#include "core/clock.h"
#include "core/event.h"
#include "core/hid_device.h"
#include "core/runtime_config.h"

namespace larkspan {

inline constexpr std::size_t READ_SIZE = 64;
inline constexpr double HID_BRIGHTNESS_KEEPALIVE_SECONDS = 15.0;
inline constexpr double MIN_SEND_INTERVAL = 0.02;
inline constexpr double WELCOME_SCREEN_SECONDS = 3.0;

// The process-wide shutdown request: set by the window, the interrupt handler and the bridge
// loop itself; never cleared.
inline Event SHUTDOWN_REQUESTED;

// Everything the bridge routine touches outside itself, so that tests can run it against a
// virtual unit, a fake clock and a temporary settings file.
struct BridgeEnvironment {
  HidBackend& hid;
  BridgeComponents& components;
  const Clock& clock;
  Event& shutdown;
  RuntimeConfig& runtime;
  std::filesystem::path config_file;
  std::ostream& error_stream;
  // Signal handling is only installed for the real process.
  bool handle_signals = false;
};

// The bridge routine: start-up, the HID read loop and the orderly shutdown.
void run_bridge(BridgeEnvironment& env);

// The body of the bridge thread: run_bridge with the process's own parts, clock, settings file
// and shutdown request. The entry point supplies `hid` (the system's hidapi) and `components`.
void bridge_main(HidBackend& hid, BridgeComponents& components);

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
