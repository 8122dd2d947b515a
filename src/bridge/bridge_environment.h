#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bridge_ports.h"
#include "core/bridge_state.h"
#include "core/clock.h"
#include "core/device_identity.h"
#include "core/event.h"
#include "core/hid_device.h"
#include "core/runtime_config.h"
#include "core/status_lights.h"

namespace larkspan {

inline constexpr double HID_BRIGHTNESS_KEEPALIVE_SECONDS = 15.0;
inline constexpr double MIN_SEND_INTERVAL = 0.02;
inline constexpr double WELCOME_SCREEN_SECONDS = 3.0;
// How long the read loop waits when the unit has no report for it.
inline constexpr double HID_IDLE_POLL_SECONDS = 0.001;
// With RECONNECT = yes: how often a missing unit is looked for; after an unplug, while the unit
// is expected back, more often, so that a replugged unit is found as soon as it is there.
inline constexpr double UNIT_SEARCH_SECONDS = 1.0;
inline constexpr double UNIT_REPLUG_SEARCH_SECONDS = 0.05;
inline constexpr double UNIT_REPLUG_EXPECTED_SECONDS = 60.0;

// Everything the bridge routine touches outside itself, so that tests can run it against a
// virtual unit, a fake clock and a temporary settings file.
struct BridgeEnvironment {
  HidBackend& hid;
  BridgeComponents& components;
  const Clock& clock;
  // Quit: the run ends, and its bridge for good (Quit in the window, the program's end, an
  // unplug without RECONNECT).
  Event& shutdown;
  RuntimeConfig& runtime;
  std::filesystem::path config_file;
  std::ostream& error_stream;
  // Only the real process lets interrupts and termination requests reach the run (through the
  // shutdown registry, from the start of the routine to the end of its shutdown): its
  // `run_stop`, or without one `shutdown`.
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
  // The window's status lights, set from the bridge's threads; none: not shown anywhere.
  StatusBoard* status = nullptr;
  // This run's own stop request, which ends the run in order while its bridge goes on: set when
  // new settings ask for the bridge to start again with them, or by a stop from outside the
  // process during the run. None: the run ends only on `shutdown`.
  Event* run_stop = nullptr;
  // Run the PSX link without a usable unit (--no-unit), as [FMC] NO_UNIT = yes does.
  bool no_unit = false;
  // The run before this one ended for new settings while it waited for its unit with the PSX
  // link running (RECONNECT, after an unplug): with RECONNECT the link starts again at once, and
  // the unit, when it comes, gets its fonts, set-up and the current page as after a replug.
  bool link_before_unit = false;
  // Set by the routine when it ends that way (its last state, for the run after it).
  bool ended_waiting_with_link = false;
};

// Whether the run is to end: quit, or its own stop request.
inline bool stop_asked(const BridgeEnvironment& env) {
  return env.shutdown.is_set() || (env.run_stop != nullptr && env.run_stop->is_set());
}

// Waits `seconds` on the bridge's clock in short steps; false as soon as the run is to end.
inline bool pause_unless_stopped(const BridgeEnvironment& env, double seconds) {
  return sleep_unless(env.clock, seconds, [&env] { return stop_asked(env); });
}

// Waits at most `seconds` (a short slice: the run's own stop request, set from a signal or
// another thread, wakes no wait and is seen at the slice's end); true once the run is to end.
inline bool wait_unless_stopped(const BridgeEnvironment& env, double seconds) {
  return env.shutdown.wait_for(seconds, env.clock, [&env] { return stop_asked(env); });
}

// Tells the environment's listener of the unit's state, if any.
inline void publish_state(BridgeEnvironment& env, UnitState state) {
  if (env.on_unit_state) env.on_unit_state(state);
}

// Sets the unit's status light, if the environment shows one.
inline void publish_unit_light(BridgeEnvironment& env, UnitLight light, std::string reason) {
  if (env.status != nullptr) env.status->set_unit(light, std::move(reason));
}

}  // namespace larkspan
