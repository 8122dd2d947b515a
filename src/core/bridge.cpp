#include "core/bridge.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "core/app_info.h"
#include "core/error.h"
#include "core/file_locations.h"
#include "core/key_decoder.h"
#include "core/reattachable_parts.h"
#include "core/settings.h"
#include "core/shutdown_registry.h"
#include "core/status_log.h"
#include "core/text.h"
#include "core/unit_search.h"

namespace larkspan {

namespace {

// The parts the bridge routine has created so far; what is absent was never made.
struct BridgeParts {
  UnitLock unit_lock;  // first, so that it is released last
  std::shared_ptr<HidDevice> device;
  std::shared_ptr<std::mutex> hid_lock;
  std::shared_ptr<CduLights> lights;
  std::shared_ptr<CduDisplay> display;
  std::shared_ptr<PsxLink> link;
};

void log_box() {
  log_highlight("");
  for (const char* line : {
           "┌─────────────────────────────┐",
           "│ Scratchpad commands         │",
           "├─────────────────────────────┤",
           "│ CDU-L     Left CDU          │",
           "│ CDU-C     Center CDU        │",
           "│ CDU-R     Right CDU         │",
           "│ CDU-ATC   ATC key mode      │",
           "│ CDU-ALTN  ALTN page mode    │",
           "└─────────────────────────────┘",
       }) {
    log_highlight(line);
  }
}

// How the messages name the settings file: its name, as the user gave it or as the default.
std::string settings_name(const BridgeEnvironment& env) { return path_utf8(env.config_file.filename()); }

// "VID=4098 PID=BB37", and the serial number when one is set.
std::string unit_ids(const ConfigValues& config) {
  return "VID=" + hex_upper(static_cast<unsigned long long>(config.vendor_id), 4) +
         " PID=" + hex_upper(static_cast<unsigned long long>(config.product_id), 4) +
         (config.serial.empty() ? "" : " SERIAL=" + config.serial);
}

void log_device_not_found(const BridgeEnvironment& env, const ConfigValues& config) {
  log("");
  log("[ERROR] WINCTRL CDU not found.");
  log("[ERROR] Expected " + unit_ids(config));
  log("");
  log(config.serial.empty() ? "[ERROR] Check the [FMC] pid setting in " + settings_name(env) + "."
                            : "[ERROR] Check the [FMC] pid and serial settings in " + settings_name(env) + ".");
  log("[ERROR] Also check that the CDU is connected and visible in Windows.");
  log("");
}

void log_waiting_for_unit(const ConfigValues& config) { log("[HID] waiting for the CDU (" + unit_ids(config) + ")"); }

void log_unit_in_use() { log("[HID] the CDU is in use by another Larkspan"); }

// Looks the unit up: the records of the configured ids (and serial), the first whose unit this
// run can lock; the lock comes with the record.
UnitSearch look_up_unit(BridgeEnvironment& env, const ConfigValues& config) {
  return find_unit(env.hid, config.vendor_id, config.product_id, config.serial, env.lock_folder);
}

// Opens the chosen record, reads switched to non-blocking where the system allows it.
std::shared_ptr<HidDevice> open_unit(BridgeEnvironment& env, const ConfigValues& config, const HidDeviceInfo& record) {
  if (!config.serial.empty()) log("[HID] CDU serial " + config.serial);
  log_debug("[HID] Using '" + record.product_string + "' if=" + std::to_string(record.interface_number) +
            " usage_page=" + std::to_string(record.usage_page) + " usage=" + std::to_string(record.usage) +
            (config.serial.empty() ? "" : " serial=" + record.serial_number));
  std::shared_ptr<HidDevice> device = env.hid.open(record.path);
  try {
    device->set_nonblocking();
  } catch (...) {
  }
  return device;
}

void publish_state(BridgeEnvironment& env, UnitState state) {
  if (env.on_unit_state) env.on_unit_state(state);
}

// An error that ends the bridge thread: standard error, and the log as well, since a user of
// the window never sees standard error.
void report_fatal(BridgeEnvironment& env, const std::exception& error) {
  const std::string text = describe_error(error);
  env.error_stream << "Larkspan bridge stopped: " << text << std::endl;
  log("");
  log("[ERROR] " + text);
  log("");
}

// Closes the handle under the HID lock, so that no read or write of another thread is on it
// while it is released; failures are ignored.
void close_device(BridgeParts& parts) {
  if (!parts.device) return;
  try {
    if (parts.hid_lock) {
      std::lock_guard guard(*parts.hid_lock);
      parts.device->close();
    } else {
      parts.device->close();
    }
  } catch (...) {
  }
}

// Releases what start-up had opened when it cannot go on: the link (if started), the
// lights, then the handle.
void abandon_start_up(BridgeParts& parts) {
  if (parts.link) {
    try {
      parts.link->stop();
    } catch (...) {
    }
  }
  if (parts.lights) parts.lights->stop();
  close_device(parts);
}

// Saves the active CDU and the backlight step; a failure is only logged.
void save_runtime_settings(BridgeEnvironment& env, CduLights& lights) {
  try {
    save_ini_value(env.config_file, "FMC", "ACTIVE_CDU", env.runtime.get_active_cdu());
    const int step = lights.get_screen_brightness_step();
    save_ini_value(env.config_file, "FMC", "BRIGHTNESS", std::to_string(step));
    log_debug("[CONFIG] saved ACTIVE_CDU=" + env.runtime.get_active_cdu() + " BRIGHTNESS=" + std::to_string(step));
  } catch (const std::exception& error) {
    log("[CONFIG] failed to save runtime settings: " + describe_error(error));
  }
}

// Each step is attempted whatever happened before it; the handle is closed last. A bridge
// that quits before its link was made has no link to stop.
void shutdown_sequence(BridgeEnvironment& env, BridgeParts& parts, bool hid_disconnected) {
  save_runtime_settings(env, *parts.lights);

  try {
    parts.lights->force_blackout();
  } catch (const std::exception& error) {
    if (!is_not_open_error(error)) log_debug("[PFP LED] shutdown error: " + describe_error(error));
  }
  try {
    parts.display->force_blank_display();
  } catch (const std::exception& error) {
    if (!is_not_open_error(error)) log_debug("[CDU] shutdown error: " + describe_error(error));
  }
  try {
    if (parts.link) parts.link->stop();
  } catch (...) {
  }
  try {
    parts.display->stop();
  } catch (...) {
  }
  try {
    parts.lights->stop();
  } catch (...) {
  }
  close_device(parts);
  log(hid_disconnected ? "[END] Please restart" : "[END]");
}

// Makes and starts the PSX link on the display and lights made so far.
void start_link(BridgeEnvironment& env, const ConfigValues& config, BridgeParts& parts) {
  parts.link = env.components.make_link(
      config.host, config.port, parts.display, parts.lights, MIN_SEND_INTERVAL,
      PsxLinkContext{config.unit.label, setting_saver(env.config_file), config.link_state, settings_name(env)});
  parts.link->start();
  if (env.on_link_started) env.on_link_started(parts.link);

  log_debug(
      "[RUN] HID keys -> active PSX CDU, active PSX CDU screen -> direct HID display, "
      "active PSX CDU lights -> direct HID LEDs.");
  log_box();
}

// Logs the display's font error, which no retry mends.
void log_font_error(const Error& error) {
  log("");
  log("[ERROR] " + error.message());
  log("");
}

// Starts everything in order. Returns false when start-up ended early (device missing or the
// display's font error) after logging why; other failures escape to the caller.
bool start_up(BridgeEnvironment& env, const ConfigValues& config, BridgeParts& parts) {
  UnitSearch search = look_up_unit(env, config);
  if (search.outcome == UnitSearch::Outcome::InUse) {
    log_unit_in_use();
    return false;
  }
  if (search.outcome == UnitSearch::Outcome::NotFound) {
    log_device_not_found(env, config);
    return false;
  }
  parts.unit_lock = std::move(search.lock);
  parts.device = open_unit(env, config, search.record);
  parts.hid_lock = std::make_shared<std::mutex>();

  const DestId dest = config.unit.dest;
  parts.lights = env.components.make_lights(parts.device, parts.hid_lock, dest);
  parts.lights->start();

  parts.display = env.components.make_display(parts.device, parts.hid_lock, dest);
  try {
    parts.display->start();
  } catch (const Error& error) {
    if (error.kind() != ErrorKind::Font) throw;
    log_font_error(error);
    abandon_start_up(parts);
    return false;
  }
  parts.display->show_welcome_screen(VERSION, WELCOME_SCREEN_SECONDS);

  start_link(env, config, parts);
  return true;
}

// However the read loop ends, the keys still down on the unit are let go in the simulator (a
// CLR held there would wipe the scratchpad until pressed again); the link sends the releases
// before it closes.
class KeysLetGoOnExit {
 public:
  KeysLetGoOnExit(KeyDecoder& decoder, KeyEventSink& link) : decoder_(decoder), link_(link) {}
  ~KeysLetGoOnExit() {
    try {
      decoder_.release_all(link_);
    } catch (...) {
    }
  }
  KeysLetGoOnExit(const KeysLetGoOnExit&) = delete;
  KeysLetGoOnExit& operator=(const KeysLetGoOnExit&) = delete;

 private:
  KeyDecoder& decoder_;
  KeyEventSink& link_;
};

// The HID read loop. Returns whether it ended because the unit went away (true) rather than
// because quit was asked for.
bool bridge_loop(BridgeEnvironment& env, BridgeParts& parts, const KeyMap& key_map) {
  KeyDecoder decoder(key_map);
  const KeysLetGoOnExit let_go(decoder, *parts.link);
  double last_brightness_keepalive = env.clock.now();
  auto disconnected = [] {
    log("[HID] CDU disconnected");
    return true;
  };

  while (!env.shutdown.is_set()) {
    std::vector<std::uint8_t> report;
    try {
      std::lock_guard guard(*parts.hid_lock);
      report = parts.device->read(READ_SIZE);
    } catch (const std::exception&) {
      return disconnected();
    }

    const double now = env.clock.now();
    if (now - last_brightness_keepalive >= HID_BRIGHTNESS_KEEPALIVE_SECONDS) {
      try {
        parts.lights->refresh_screen_brightness_keepalive();
      } catch (const std::exception&) {
        return disconnected();
      }
      last_brightness_keepalive = now;
    }

    if (report.empty()) {
      if (env.shutdown.wait_for(0.001)) break;
      continue;
    }
    if (report.front() != 1) continue;
    decoder.decode(report, now, *parts.lights, *parts.link, env.runtime);
  }
  return false;
}

// Sleeps `seconds` on the bridge's clock in short steps; false as soon as quit is asked for.
bool pause_unless_quit(BridgeEnvironment& env, double seconds) {
  constexpr double STEP_SECONDS = 0.05;
  for (double left = seconds; left > 0; left -= STEP_SECONDS) {
    if (env.shutdown.is_set()) return false;
    env.clock.sleep_for(std::min(STEP_SECONDS, left));
  }
  return !env.shutdown.is_set();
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
      publish_state(env_, UnitState::Starting);
      bool up = false;
      try {
        up = parts_.link ? bring_back() : start_first();
      } catch (const Error& error) {
        if (error.kind() == ErrorKind::Font) throw;
      } catch (const std::exception&) {
        // A write failed on the way: the unit went again.
      }
      if (env_.shutdown.is_set()) return;
      if (up) {
        if (!parts_.link) start_link(env_, config_, parts_);
        publish_state(env_, UnitState::Running);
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
      return bridge_loop(env_, parts_, key_map_);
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

  // Stops every write to the unit, saves the settings and closes the handle.
  void unit_gone() {
    publish_state(env_, UnitState::Waiting);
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
    for (bool look = look_at_once; !env_.shutdown.is_set(); look = true) {
      if (look) {
        UnitSearch search = look_up_unit(env_, config_);
        if (search.outcome == UnitSearch::Outcome::Found) {
          try {
            std::shared_ptr<HidDevice> handle = open_unit(env_, config_, search.record);
            std::lock_guard guard(*parts_.hid_lock);
            device_->attach(std::move(handle));
            parts_.unit_lock = std::move(search.lock);
            not_found_told_ = true;  // once found, a later wait is no "not found"
            return true;
          } catch (const std::exception& error) {
            if (!open_failure_told) log("[HID] cannot open the CDU: " + describe_error(error));
            open_failure_told = true;
          }
        } else if (search.outcome == UnitSearch::Outcome::InUse && !in_use_told) {
          // Another run has it: that, not the "not found" lines, is the reason to wait.
          log_unit_in_use();
          in_use_told = true;
          not_found_told_ = true;
        }
        announce();
      }
      const bool expected = env_.clock.now() < expected_until;
      if (env_.shutdown.wait_for(expected ? UNIT_REPLUG_SEARCH_SECONDS : UNIT_SEARCH_SECONDS, env_.clock)) break;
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
};

// Keeps the shutdown request enrolled with the interrupt and termination handlers for the
// life of the routine.
class ShutdownEnrolment {
 public:
  ShutdownEnrolment(Event& request, bool enrol) : request_(enrol ? &request : nullptr) {
    if (request_ == nullptr) return;
    install_shutdown_handlers();
    if (!enrol_for_shutdown(*request_)) request_ = nullptr;
  }
  ~ShutdownEnrolment() {
    if (request_ != nullptr) withdraw_from_shutdown(*request_);
  }
  ShutdownEnrolment(const ShutdownEnrolment&) = delete;
  ShutdownEnrolment& operator=(const ShutdownEnrolment&) = delete;

 private:
  Event* request_;
};

}  // namespace

void run_bridge(BridgeEnvironment& env) {
  const ShutdownEnrolment enrolment(env.shutdown, env.handle_signals);
  STATUS.start();
  for (const std::string& line : env.opening_lines) log(line);
  if (DEBUG.load()) log("[CONFIG] Debug logging enabled");

  BridgeParts parts;
  KeyMap key_map;
  ConfigValues config;
  try {
    config = load_config(env.config_file, env.runtime);
    if (env.on_unit_identity) env.on_unit_identity(config.unit);
    key_map = prepare_key_map(load_map());
    if (config.reconnect) {
      ReconnectingBridge(env, config, key_map).run();
      publish_state(env, UnitState::Running);
      return;
    }
    if (!start_up(env, config, parts)) return;
  } catch (const std::exception& error) {
    abandon_start_up(parts);
    publish_state(env, UnitState::Running);
    report_fatal(env, error);
    return;
  }

  bool hid_disconnected = false;
  std::exception_ptr loop_error;
  try {
    hid_disconnected = bridge_loop(env, parts, key_map);
    if (hid_disconnected) env.shutdown.set();
  } catch (...) {
    loop_error = std::current_exception();
  }
  shutdown_sequence(env, parts, hid_disconnected);

  if (loop_error) {
    try {
      std::rethrow_exception(loop_error);
    } catch (const std::exception& error) {
      report_fatal(env, error);
    } catch (...) {
      report_fatal(env, std::runtime_error("unknown failure in the bridge loop"));
    }
  }
}

UnitIdentity Bridge::unit() const {
  std::lock_guard guard(unit_lock_);
  return unit_;
}

void Bridge::run(const BridgePorts& ports) {
  BridgeEnvironment env{ports.hid,
                        ports.components,
                        ports.clock,
                        shutdown_,
                        runtime_,
                        settings_file_,
                        ports.error_stream,
                        ports.handle_signals,
                        [this](const UnitIdentity& unit) {
                          std::lock_guard guard(unit_lock_);
                          unit_ = unit;
                        },
                        ports.on_link_started,
                        ports.lock_folder,
                        [this](UnitState state) { unit_state_.store(state); },
                        ports.opening_lines};
  run_bridge(env);
}

}  // namespace larkspan
