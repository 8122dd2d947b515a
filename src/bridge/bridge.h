#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge_environment.h"

namespace larkspan {

// The bridge routine: reads the settings, then runs the plain bridge (start-up, the HID read
// loop, the orderly shutdown) or, with RECONNECT = yes, the reconnecting one.
void run_bridge(BridgeEnvironment& env);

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
  // Run the PSX link without a usable unit (--no-unit).
  bool no_unit = false;
};

// One bridge with the state it owns: its settings file, runtime state, shutdown request, the
// identity of its unit and its thread's liveness. Bridges share nothing, so several can run in
// one process. Each run of its routine has a stop request of its own, which new settings and
// the stops from outside the process during that run set; no stop carries over to a later run.
// The shutdown request is quit: it ends the run under way and the bridge for good.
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
  // The unit and the simulator link as the window's status lights show them. Any thread.
  StatusLights status_lights() const { return status_.snapshot(); }

  // The bridge routine on the calling thread (run_bridge with this bridge's state), once.
  void run(const BridgePorts& ports);
  // The bridge routine, and again each time new settings ask for it (request_restart), until
  // quit is asked for. While a run that ended otherwise (unit not found, or stopped from outside
  // the process) waits for new settings, the thread counts as ended, so the window offers
  // "Close"; a run that quit was asked for is not followed by another. The link handed to
  // `on_link_started` is taken back (nullptr) before the bridge starts again.
  void serve(const BridgePorts& ports);
  // Asks for the bridge to start again with the settings file as it is now: a running bridge
  // ends in order (keys released, settings saved, the unit darkened and let go) and starts
  // again; one that has ended starts again. Nothing once quit has been asked for (false), as
  // after an unplug without RECONNECT. Any thread.
  bool request_restart();

 private:
  // One run; true when it ended waiting for its unit with the PSX link running (see
  // BridgeEnvironment::link_before_unit).
  bool run_once(const BridgePorts& ports, Event& run_stop, bool link_before_unit);
  // Between runs: true once a restart is asked for, false once quit is.
  bool wait_for_restart(const Clock& clock);

  const std::filesystem::path settings_file_;
  RuntimeConfig runtime_;
  Event shutdown_;
  BridgeThreadState thread_state_;
  mutable std::mutex unit_lock_;
  UnitIdentity unit_;
  std::atomic<UnitState> unit_state_{UnitState::Running};
  StatusBoard status_;
  // A restart asked for and not yet begun, and the running run's stop request (none between
  // runs).
  std::mutex restart_lock_;
  std::condition_variable restart_changed_;
  bool restart_asked_ = false;
  Event* run_stop_ = nullptr;
};

}  // namespace larkspan
