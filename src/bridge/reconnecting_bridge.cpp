#include "bridge/reconnecting_bridge.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "bridge/read_loop.h"
#include "bridge/reattachable_parts.h"
#include "bridge/shutdown_sequence.h"
#include "bridge/start_up.h"
#include "bridge/without_unit.h"
#include "core/app_info.h"
#include "core/error.h"
#include "core/status_log.h"

namespace larkspan {

namespace {

// Sleeps `seconds` on the bridge's clock in short steps; false as soon as quit (or a restart)
// is asked for.
bool pause_unless_quit(BridgeEnvironment& env, double seconds) {
  constexpr double STEP_SECONDS = 0.05;
  for (double left = seconds; left > 0; left -= STEP_SECONDS) {
    if (stop_asked(env)) return false;
    env.clock.sleep_for(std::min(STEP_SECONDS, left));
  }
  return !stop_asked(env);
}

// A bridge that waits for its unit and takes it back after an unplug (RECONNECT = yes). The
// lights and the display are made once, on a handle that each plug-in swaps, so that the PSX
// link keeps them (and its caches) while the unit is away.
class ReconnectingBridge {
 public:
  ReconnectingBridge(BridgeEnvironment& env, const ConfigValues& config, const KeyMap& key_map)
      : env_(env), config_(config), key_map_(key_map) {
    parts_.device = device_;
    parts_.hid_lock = std::make_shared<std::mutex>();
  }

  void run() {
    std::exception_ptr failure;
    try {
      serve();
    } catch (const Error& error) {
      if (error.kind() == ErrorKind::Font) {
        log_font_error(error);
        abandon_start_up(parts_);
        return;
      }
      failure = std::current_exception();
    } catch (...) {
      failure = std::current_exception();
    }
    if (parts_.lights) {
      shutdown_sequence(env_, parts_, false);
    } else if (unitless_.lights) {
      close_device(parts_);
      shutdown_sequence(env_, unitless_, false);
    } else {
      close_device(parts_);
      if (!failure) log("[END]");
    }
    if (failure) std::rethrow_exception(failure);
  }

 private:
  // Until quit: find the unit, start it (the first time) or bring it up to date, read keys,
  // and after an unplug wait for it again.
  void serve() {
    publish_state(env_, UnitState::Starting);
    bool look_at_once = true;
    while (wait_for_unit(look_at_once)) {
      look_at_once = false;
      end_unitless();
      publish_state(env_, UnitState::Starting);
      bool up = false;
      try {
        up = parts_.link ? bring_back() : start_first();
      } catch (const Error& error) {
        if (error.kind() == ErrorKind::Font) throw;
      } catch (const std::exception&) {
        // A write failed on the way: the unit went again.
      }
      if (stop_asked(env_)) return;
      if (up) {
        if (!parts_.link) start_link(env_, config_, parts_);
        publish_state(env_, UnitState::Running);
        show_unit_running(env_, config_);
        if (!read_keys()) return;
      } else {
        log("[HID] CDU disconnected");
      }
      unit_gone();
    }
  }

  // The read loop; true when the unit went away. A write that fails on the way from a key to
  // the unit (a frame for the brightness bar) means the same as a failed read.
  bool read_keys() {
    try {
      return read_loop(env_, parts_, key_map_);
    } catch (const Error& error) {
      if (error.kind() != ErrorKind::Io) throw;
      log("[HID] CDU disconnected");
      return true;
    }
  }

  // The start-up of a unit that has not run yet: lights, fonts, color set-up, clear and the
  // welcome screen (the PSX link follows). False when quit came during the welcome screen.
  bool start_first() {
    if (!lights_) {
      const DestId dest = config_.unit.dest;
      lights_ = std::make_shared<ReattachableLights>(env_.components.make_lights(device_, parts_.hid_lock, dest));
      display_ = std::make_shared<ReattachableDisplay>(env_.components.make_display(device_, parts_.hid_lock, dest));
      parts_.lights = lights_;
      parts_.display = display_;
    }
    lights_->start();
    display_->start();
    display_->show_welcome_screen(VERSION, 0);
    return pause_unless_quit(env_, WELCOME_SCREEN_SECONDS);
  }

  // A unit plugged back: its lights and backlights as they are now, its fonts and color
  // set-up, and the screen the link drew last.
  bool bring_back() {
    lights_->reattach();
    display_->reattach();
    return true;
  }

  // NO_UNIT or --no-unit while the unit has never been found or opened: the simulator's side
  // runs without it until it comes (once per run).
  void start_unitless() {
    if (!without_unit_wanted_ || parts_.link || unitless_started_) return;
    unitless_started_ = true;
    start_without_unit(env_, config_, unitless_, 0);
  }

  // The unit has come: the link without it ends, and the unit's own start-up and link follow.
  void end_unitless() {
    if (!unitless_.display) return;
    log("[RUN] CDU found: the PSX link starts again with it.");
    if (env_.on_link_started) env_.on_link_started(nullptr);  // the window's buttons leave the stopped link
    if (unitless_.link) unitless_.link->stop();
    unitless_.display->stop();
    unitless_ = BridgeParts{};
  }

  // Stops every write to the unit, saves the settings and closes the handle.
  void unit_gone() {
    publish_state(env_, UnitState::Waiting);
    publish_unit_light(env_, UnitLight::Absent, "unplugged; waiting for it");
    if (lights_) lights_->detach();
    if (display_) display_->detach();
    if (parts_.lights) save_runtime_settings(env_, *parts_.lights);
    close_device(parts_);
    // Let go of the unit's lock too, or the next search would find the unit held by this run.
    parts_.unit_lock.release();
  }

  // Looks for the unit until it is there and open (true) or quit is asked for (false): every
  // UNIT_SEARCH_SECONDS, and every UNIT_REPLUG_SEARCH_SECONDS for UNIT_REPLUG_EXPECTED_SECONDS
  // after an unplug. The "not found" lines come once per run, the waiting line once per wait.
  bool wait_for_unit(bool look_at_once) {
    const double expected_until = look_at_once ? 0 : env_.clock.now() + UNIT_REPLUG_EXPECTED_SECONDS;
    bool announced = false;
    bool open_failure_told = false;
    bool in_use_told = false;
    auto announce = [&] {
      if (announced) return;
      if (!not_found_told_) log_device_not_found(env_, config_);
      not_found_told_ = true;
      log_waiting_for_unit(config_);
      publish_state(env_, UnitState::Waiting);
      announced = true;
    };
    if (!look_at_once) announce();
    for (bool look = look_at_once; !stop_asked(env_); look = true) {
      if (look) {
        UnitSearch search = look_up_unit(env_, config_);
        show_unit_searched(env_, config_, search.outcome);
        if (search.outcome == UnitSearch::Outcome::Found) {
          try {
            std::shared_ptr<HidDevice> handle = open_unit(env_, config_, search.record);
            std::lock_guard guard(*parts_.hid_lock);
            device_->attach(std::move(handle));
            parts_.unit_lock = std::move(search.lock);
            not_found_told_ = true;  // once found, a later wait is no "not found"
            return true;
          } catch (const std::exception& error) {
            report_open_failure(env_, config_, error, !open_failure_told);
            open_failure_told = true;
            not_found_told_ = true;  // it is there: the failure, not "not found", is the reason
          }
        } else if (search.outcome == UnitSearch::Outcome::InUse && !in_use_told) {
          // Another run has it: that, not the "not found" lines, is the reason to wait.
          log_unit_in_use();
          in_use_told = true;
          not_found_told_ = true;
        }
        announce();
        start_unitless();
      }
      const bool expected = env_.clock.now() < expected_until;
      if (env_.shutdown.wait_for(expected ? UNIT_REPLUG_SEARCH_SECONDS : UNIT_SEARCH_SECONDS, env_.clock) ||
          stop_asked(env_)) {
        break;
      }
    }
    return false;
  }

  BridgeEnvironment& env_;
  const ConfigValues& config_;
  const KeyMap& key_map_;
  const std::shared_ptr<SwappableHidDevice> device_ = std::make_shared<SwappableHidDevice>();
  std::shared_ptr<ReattachableLights> lights_;
  std::shared_ptr<ReattachableDisplay> display_;
  BridgeParts parts_;
  bool not_found_told_ = false;
  // The simulator's side while the unit is not there yet (NO_UNIT or --no-unit).
  const bool without_unit_wanted_ = config_.no_unit || env_.no_unit;
  bool unitless_started_ = false;
  BridgeParts unitless_;
};

}  // namespace

void run_reconnecting_bridge(BridgeEnvironment& env, const ConfigValues& config, const KeyMap& key_map) {
  ReconnectingBridge(env, config, key_map).run();
}

}  // namespace larkspan
