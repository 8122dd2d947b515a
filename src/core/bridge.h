#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge_ports.h"
#include "core/clock.h"
#include "core/device_identity.h"
#include "core/event.h"
#include "core/hid_device.h"
#include "core/runtime_config.h"

namespace larkspan {

inline constexpr std::size_t READ_SIZE = 64;
inline constexpr double HID_BRIGHTNESS_KEEPALIVE_SECONDS = 15.0;
inline constexpr double MIN_SEND_INTERVAL = 0.02;
inline constexpr double WELCOME_SCREEN_SECONDS = 3.0;
// With RECONNECT = yes: how often a missing unit is looked for; after an unplug, while the unit
// is expected back, more often, so that a replugged unit is found as soon as it is there.
inline constexpr double UNIT_SEARCH_SECONDS = 1.0;
inline constexpr double UNIT_REPLUG_SEARCH_SECONDS = 0.05;
inline constexpr double UNIT_REPLUG_EXPECTED_SECONDS = 60.0;

// Where the bridge is with its unit, as the window's title shows it. Only a bridge that waits
// for its unit (RECONNECT = yes) leaves Running.
enum class UnitState { Running, Waiting, Starting };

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
  // Only the real process lets interrupts and termination requests reach `shutdown` (through
  // the shutdown registry, from the start of the routine to the end of its shutdown).
  bool handle_signals = false;
  // Told the unit's identity once the settings file has been read (bridge thread).
  std::function<void(const UnitIdentity&)> on_unit_identity = {};
  // Handed the PSX link once it has started (bridge thread, once); the window takes it.
  std::function<void(std::shared_ptr<PsxLink>)> on_link_started = {};
  // Where the run locks its unit against other runs (see find_unit); nullopt: no lock.
  std::optional<std::filesystem::path> lock_folder = std::nullopt;
  // Told each change of the unit's state (bridge thread).
  std::function<void(UnitState)> on_unit_state = {};
  // Logged right after the status header and "Starting..." (the program's own start-up lines,
  // such as the settings file in use).
  std::vector<std::string> opening_lines = {};
};

// The bridge routine: start-up, the HID read loop and the orderly shutdown.
void run_bridge(BridgeEnvironment& env);

// Set while the bridge thread's routine runs; the window reads it for "Quit"/"Close".
class BridgeThreadState {
 public:
  void mark_started() { alive_.store(true); }
  void mark_ended() { alive_.store(false); }
  bool alive() const { return alive_.load(); }

 private:
  std::atomic<bool> alive_{false};
};

// What a Bridge runs with, apart from the state it owns.
struct BridgePorts {
  HidBackend& hid;
  BridgeComponents& components;
  const Clock& clock;
  std::ostream& error_stream;
  bool handle_signals = false;
  std::function<void(std::shared_ptr<PsxLink>)> on_link_started = {};
  // Where the run locks its unit against other runs; nullopt: no lock.
  std::optional<std::filesystem::path> lock_folder = std::nullopt;
  // Logged right after the status header and "Starting...".
  std::vector<std::string> opening_lines = {};
};

// One bridge with the state it owns: its settings file, runtime state, shutdown request, the
// identity of its unit and its thread's liveness. Bridges share nothing, so several can run in
// one process.
class Bridge {
 public:
  explicit Bridge(std::filesystem::path settings_file) : settings_file_(std::move(settings_file)) {}
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  const std::filesystem::path& settings_file() const { return settings_file_; }
  RuntimeConfig& runtime() { return runtime_; }
  Event& shutdown_request() { return shutdown_; }
  BridgeThreadState& thread_state() { return thread_state_; }
  // The identity read from the settings file; the defaults until then. Any thread.
  UnitIdentity unit() const;
  std::string device_label() const { return unit().label; }
  // Where the routine is with the unit; Running unless it waits for the unit or starts it
  // again. Any thread.
  UnitState unit_state() const { return unit_state_.load(); }

  // The bridge routine on the calling thread (run_bridge with this bridge's state).
  void run(const BridgePorts& ports);

 private:
  const std::filesystem::path settings_file_;
  RuntimeConfig runtime_;
  Event shutdown_;
  BridgeThreadState thread_state_;
  mutable std::mutex unit_lock_;
  UnitIdentity unit_;
  std::atomic<UnitState> unit_state_{UnitState::Running};
};

}  // namespace larkspan
