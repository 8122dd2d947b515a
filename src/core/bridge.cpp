#include "core/bridge.h"

#include <exception>
#include <ostream>
#include <stdexcept>
#include <string>

#include "core/app_info.h"
#include "core/error.h"
#include "core/key_decoder.h"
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

void log_device_not_found(const ConfigValues& config) {
  log("");
  log("[ERROR] WINCTRL CDU not found.");
  log("[ERROR] Expected VID=" + hex_upper(static_cast<unsigned long long>(config.vendor_id), 4) +
      " PID=" + hex_upper(static_cast<unsigned long long>(config.product_id), 4) +
      (config.serial.empty() ? "" : " SERIAL=" + config.serial));
  log("");
  log(config.serial.empty() ? "[ERROR] Check the [FMC] pid setting in larkspan.ini."
                            : "[ERROR] Check the [FMC] pid and serial settings in larkspan.ini.");
  log("[ERROR] Also check that the CDU is connected and visible in Windows.");
  log("");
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

// Each step is attempted whatever happened before it; the handle is closed last.
void shutdown_sequence(BridgeEnvironment& env, BridgeParts& parts, bool hid_disconnected) {
  try {
    save_ini_value(env.config_file, "FMC", "ACTIVE_CDU", env.runtime.get_active_cdu());
    const int step = parts.lights->get_screen_brightness_step();
    save_ini_value(env.config_file, "FMC", "BRIGHTNESS", std::to_string(step));
    log_debug("[CONFIG] saved ACTIVE_CDU=" + env.runtime.get_active_cdu() + " BRIGHTNESS=" + std::to_string(step));
  } catch (const std::exception& error) {
    log("[CONFIG] failed to save runtime settings: " + describe_error(error));
  }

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
    parts.link->stop();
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

// Starts everything in order. Returns false when start-up ended early (device missing or the
// display's font error) after logging why; other failures escape to the caller.
bool start_up(BridgeEnvironment& env, BridgeParts& parts, KeyMap& key_map) {
  const ConfigValues config = load_config(env.config_file, env.runtime);
  if (env.on_unit_identity) env.on_unit_identity(config.unit);
  key_map = prepare_key_map(load_map());

  UnitSearch search = find_unit(env.hid, config.vendor_id, config.product_id, config.serial, env.lock_folder);
  if (search.outcome == UnitSearch::Outcome::InUse) {
    log("[HID] the CDU is in use by another Larkspan");
    return false;
  }
  if (search.outcome == UnitSearch::Outcome::NotFound) {
    log_device_not_found(config);
    return false;
  }
  parts.unit_lock = std::move(search.lock);
  const HidDeviceInfo& record = search.record;
  if (!config.serial.empty()) log("[HID] CDU serial " + config.serial);
  log_debug("[HID] Using '" + record.product_string + "' if=" + std::to_string(record.interface_number) +
            " usage_page=" + std::to_string(record.usage_page) + " usage=" + std::to_string(record.usage) +
            (config.serial.empty() ? "" : " serial=" + record.serial_number));

  parts.device = env.hid.open(record.path);
  try {
    parts.device->set_nonblocking();
  } catch (...) {
  }
  parts.hid_lock = std::make_shared<std::mutex>();

  const DestId dest = config.unit.dest;
  parts.lights = env.components.make_lights(parts.device, parts.hid_lock, dest);
  parts.lights->start();

  parts.display = env.components.make_display(parts.device, parts.hid_lock, dest);
  try {
    parts.display->start();
  } catch (const Error& error) {
    if (error.kind() != ERROR_KIND_FONT) throw;
    log("");
    log("[ERROR] " + error.message());
    log("");
    abandon_start_up(parts);
    return false;
  }
  parts.display->show_welcome_screen(VERSION, WELCOME_SCREEN_SECONDS);

  parts.link =
      env.components.make_link(config.host, config.port, parts.display, parts.lights, MIN_SEND_INTERVAL,
                               PsxLinkContext{config.unit.label, setting_saver(env.config_file), config.link_state});
  parts.link->start();
  if (env.on_link_started) env.on_link_started(parts.link);

  log_debug(
      "[RUN] HID keys -> active PSX CDU, active PSX CDU screen -> direct HID display, "
      "active PSX CDU lights -> direct HID LEDs.");
  log_box();
  return true;
}

// The HID read loop. Returns whether it ended because the unit went away.
bool bridge_loop(BridgeEnvironment& env, BridgeParts& parts, const KeyMap& key_map) {
  KeyDecoder decoder(key_map);
  double last_brightness_keepalive = env.clock.now();
  auto disconnected = [&env] {
    log("[HID] CDU disconnected");
    env.shutdown.set();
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
  if (DEBUG.load()) log("[CONFIG] Debug logging enabled");

  BridgeParts parts;
  KeyMap key_map;
  try {
    if (!start_up(env, parts, key_map)) return;
  } catch (const std::exception& error) {
    abandon_start_up(parts);
    report_fatal(env, error);
    return;
  }

  bool hid_disconnected = false;
  std::exception_ptr loop_error;
  try {
    hid_disconnected = bridge_loop(env, parts, key_map);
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
                        ports.lock_folder};
  run_bridge(env);
}

}  // namespace larkspan
