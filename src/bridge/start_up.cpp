/*
 * Finds, opens and starts the unit and then links it to PSX, and words the log lines and the unit
 * light for a unit that is missing, busy or refused. start_up() runs the steps once, in order, and
 * fills BridgeParts as it goes, so a failure half way leaves the caller what was made so far. The
 * reconnecting bridge calls the same helpers from its own search loop. Lights and display share
 * one handle and one HID lock, and the link comes last because it takes both.
 */
#include "bridge/start_up.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "core/app_info.h"
#include "core/device_identity.h"
#include "core/status_log.h"
#include "core/text.h"
#include "os/file_locations.h"
#include "os/settings_file.h"
#include "os/unit_access.h"

namespace larkspan {

namespace {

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

// "VID=4098 PID=BB37", and the serial number when one is set.
std::string unit_ids(const ConfigValues& config) {
  return "VID=" + hex_upper(static_cast<unsigned long long>(config.vendor_id), 4) +
         " PID=" + hex_upper(static_cast<unsigned long long>(config.product_id), 4) +
         (config.serial.empty() ? "" : " SERIAL=" + config.serial);
}

}  // namespace

// The file name without its folder, for short messages; log_units_present() gives the whole path.
std::string settings_name(const BridgeEnvironment& env) { return path_utf8(env.config_file.filename()); }

void log_device_not_found(BridgeEnvironment& env, const ConfigValues& config) {
  log("");
  log("[ERROR] WINCTRL CDU not found.");
  log("[ERROR] Expected " + unit_ids(config));
  log("");
  log(config.serial.empty() ? "[ERROR] Check the [FMC] pid setting in " + settings_name(env) + "."
                            : "[ERROR] Check the [FMC] pid and serial settings in " + settings_name(env) + ".");
  log(unit_connection_check());
  log("");
  log_units_present(env);
}

void log_units_present(BridgeEnvironment& env) {
  std::vector<UnitPresent> present;
  // The list is just a help in the log, so a failure here is logged and ends the function instead
  // of escaping into the start-up or the search loop.
  try {
    present = units_present(env.hid, WINCTRL_VENDOR_ID);
  } catch (const std::exception& error) {
    log("[HID] cannot list the units present: " + describe_error(error));
    return;
  }
  // The dialog lists the units present; its OK starts the bridge again with the one chosen.
  const std::string pick = "choose it under Unit in Menu > Settings\u2026 and press OK: Larkspan takes it up at once.";
  if (present.empty()) {
    log("[HID] No WINCTRL unit is present: " + unit_listing_hint() + ".");
    log("[HID] Then " + pick);
  } else {
    log("[HID] WINCTRL units present:");
    for (const UnitPresent& unit : present) log("[HID]   " + unit_present_text(unit));
    log("[HID] To use one, " + pick);
  }
  // With an error_code these calls report file-system errors without throwing. absolute() then
  // returns an empty path, and the path is shown as it was configured.
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(env.config_file, ignored);
  const std::string file = path_utf8(absolute.empty() ? env.config_file : absolute);
  if (std::filesystem::exists(env.config_file, ignored)) {
    log("[HID] The ids (PID, SERIAL under [FMC]) are set in " + file + ".");
  } else {
    log("[HID] The ids will be set in " + file + ", which does not exist yet: Larkspan writes it at the first save.");
  }
}

// Found changes nothing here: the light is set later, by show_unit_running() once the unit is up
// or by report_open_failure() if it cannot be opened.
void show_unit_searched(BridgeEnvironment& env, const ConfigValues& config, UnitSearch::Outcome outcome) {
  if (outcome == UnitSearch::Outcome::InUse) {
    publish_unit_light(env, UnitLight::Absent, "in use by another Larkspan");
  } else if (outcome == UnitSearch::Outcome::NotFound) {
    publish_unit_light(env, UnitLight::Absent, "not found (" + unit_ids(config) + ")");
  }
}

void show_unit_running(BridgeEnvironment& env, const ConfigValues& config) {
  publish_unit_light(env, UnitLight::Running, config.unit.label + " running (" + unit_ids(config) + ")");
}

void log_waiting_for_unit(const ConfigValues& config) { log("[HID] waiting for the CDU (" + unit_ids(config) + ")"); }

void log_unit_in_use() { log("[HID] the CDU is in use by another Larkspan"); }

// When the unit is found, the result also carries its lock. The caller has to move that into
// parts.unit_lock to keep the unit claimed for as long as it is in use.
UnitSearch look_up_unit(BridgeEnvironment& env, const ConfigValues& config) {
  return find_unit(env.hid, config.vendor_id, config.product_id, config.serial, env.lock_folder);
}

std::shared_ptr<HidDevice> open_unit(BridgeEnvironment& env, const ConfigValues& config, const HidDeviceInfo& record) {
  if (!config.serial.empty()) log("[HID] CDU serial " + config.serial);
  log_debug("[HID] Using '" + record.product_string + "' if=" + std::to_string(record.interface_number) +
            " usage_page=" + std::to_string(record.usage_page) + " usage=" + std::to_string(record.usage) +
            (config.serial.empty() ? "" : " serial=" + record.serial_number));
  std::shared_ptr<HidDevice> device = env.hid.open(record.path);
  // The read loop holds the HID lock while it reads and takes an empty report to mean that no key
  // came, hence the non-blocking mode. A failure to set it does not fail the open.
  try {
    device->set_nonblocking();
  } catch (...) {
  }
  return device;
}

// Closes under the HID lock when there is one, so that no read or write made under that lock is
// cut in the middle. Exceptions are dropped, since callers are already on their way out or waiting
// for a replug. parts.device stays set: in the reconnecting bridge it is the wrapper that takes
// the next handle.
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

// The way out after a font error, shorter than shutdown_sequence(): nothing is saved, blacked out
// or blanked. start_up() gets here before its link is made, but the reconnecting bridge can arrive
// with a running one, when the fonts fail on a later plug-in.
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

void start_link(BridgeEnvironment& env, const ConfigValues& config, BridgeParts& parts) {
  PsxLinkContext context{config.unit.label, setting_saver(env.config_file), config.link_state, settings_name(env),
                         config.frame_delay_seconds};
  if (env.status != nullptr) {
    // Captures the status pointer by value and not `env`; the status object has to outlive the
    // link that calls this. Without a status object the callback stays unset.
    context.on_status = [status = env.status](SimulatorLight light, const std::string& reason) {
      status->set_simulator(light, reason);
    };
  }
  // The link is stored in `parts` before it starts, so if start() throws, the shutdown still finds
  // it there and stops it.
  parts.link = env.components.make_link(config.host, config.port, parts.display, parts.lights, MIN_SEND_INTERVAL,
                                        std::move(context));
  parts.link->start();
  // Told after start(), so the listener gets a link that is already started. The reconnecting
  // bridge calls the same hook with nullptr before it stops the link that ran without a unit.
  if (env.on_link_started) env.on_link_started(parts.link);

  log_debug(
      "[RUN] HID keys -> active PSX CDU, active PSX CDU screen -> direct HID display, "
      "active PSX CDU lights -> direct HID LEDs.");
  // Comes with the link, not with the unit: a replug that keeps its link does not log the box
  // again.
  log_box();
}

// Sets the unit light on every call, but logs only if `log_reason` is set. The reconnecting bridge
// tries again at each search and passes true just for the first failure of a wait, so the log is
// not filled with repeats.
void report_open_failure(BridgeEnvironment& env, const ConfigValues& config, const std::exception& error,
                         bool log_reason) {
#if defined(__linux__)
  // A refusal for want of permission has its own light and its own instructions, and returns
  // before the general message below.
  if (const auto* denied = dynamic_cast<const UnitAccessDenied*>(&error)) {
    publish_unit_light(env, UnitLight::NoPermission, "no permission to open " + denied->node());
    if (!log_reason) return;
    log("");
    log("[ERROR] No permission to open the CDU: " + denied->node() + ".");
    for (const std::string& line : unit_access_fix(denied->group(), config.reconnect)) log(line);
    log("");
    return;
  }
#else
  (void)config;  // only Linux refuses a unit for want of permission
#endif
  publish_unit_light(env, UnitLight::Absent, "cannot be opened: " + describe_error(error));
  if (!log_reason) return;
  log("[HID] cannot open the CDU: " + describe_error(error));
  if (const std::string hint = unit_open_hint(); !hint.empty()) log(hint);
}

void log_font_error(const Error& error) {
  log("");
  log("[ERROR] " + error.message());
  log("");
}

// Returns false when the reason has already been logged: unit in use, not found, a font error or,
// on Linux, no permission. Other failures escape as exceptions, and the caller has to clean up
// what `parts` holds by then.
bool start_up(BridgeEnvironment& env, const ConfigValues& config, BridgeParts& parts) {
  UnitSearch search = look_up_unit(env, config);
  show_unit_searched(env, config, search.outcome);
  if (search.outcome == UnitSearch::Outcome::InUse) {
    log_unit_in_use();
    return false;
  }
  if (search.outcome == UnitSearch::Outcome::NotFound) {
    log_device_not_found(env, config);
    return false;
  }
  // Kept before the unit is opened, so the claim on it holds during the open as well.
  parts.unit_lock = std::move(search.lock);
  try {
    parts.device = open_unit(env, config, search.record);
#if defined(__linux__)
  } catch (const UnitAccessDenied& error) {
    report_open_failure(env, config, error, true);
    return false;
#endif
  } catch (const std::exception& error) {
    // Logged by the caller, to which it escapes.
    report_open_failure(env, config, error, false);
    throw;
  }
  // Made before the lights and the display, which both get this same mutex to take turns on the
  // handle.
  parts.hid_lock = std::make_shared<std::mutex>();

  const DestId dest = config.unit.dest;
  parts.lights = env.components.make_lights(parts.device, parts.hid_lock, dest);
  parts.lights->start();

  parts.display = env.components.make_display(parts.device, parts.hid_lock, dest);
  try {
    parts.display->start();
  } catch (const Error& error) {
    // Only a font error ends the start-up quietly; a failed write, for example, goes on to the
    // caller.
    if (error.kind() != ErrorKind::Font) throw;
    log_font_error(error);
    abandon_start_up(parts);
    return false;
  }
  show_unit_running(env, config);
  // The display is given the welcome time here, whereas the reconnecting bridge passes 0 and
  // pauses by itself, so that a quit can cut the wait short. The link follows, because from then
  // on it draws on this display.
  parts.display->show_welcome_screen(VERSION, WELCOME_SCREEN_SECONDS);

  start_link(env, config, parts);
  return true;
}

}  // namespace larkspan
