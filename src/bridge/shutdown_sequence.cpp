/*
 * Ends a run in a fixed order: the settings that changed while it ran are saved, the unit goes
 * dark and blank, the link stops and the handle closes. The calls on the lights, the display and
 * the link each have their own try block, so one that throws does not keep the next from running.
 * parts.lights and parts.display must be set.
 */
#include "bridge/shutdown_sequence.h"

#include <exception>
#include <string>

#include "core/error.h"
#include "core/status_log.h"
#include "os/ini_file.h"
#include "os/settings_file.h"

namespace larkspan {

void save_runtime_settings(BridgeEnvironment& env, CduLights& lights) {
  // A settings path refused at start (a device, a FIFO, a folder): the run saves nothing.
  if (settings_file_refusal(env.config_file)) return;
  try {
    // Both saves share one try block: if this one throws, the brightness step is not written
    // either.
    save_ini_value(env.config_file, "FMC", "ACTIVE_CDU", env.runtime.get_active_cdu());
    const int step = lights.get_screen_brightness_step();
    save_ini_value(env.config_file, "FMC", "BRIGHTNESS", std::to_string(step));
    log_debug("[CONFIG] saved ACTIVE_CDU=" + env.runtime.get_active_cdu() + " BRIGHTNESS=" + std::to_string(step));
  } catch (const std::exception& error) {
    log("[CONFIG] failed to save runtime settings: " + describe_error(error));
  }
}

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
    // The link was given the display and the lights, so it stops before they do.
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
  // close_device() takes the HID lock itself, so it must not be held here.
  close_device(parts);
  // After an unplug the unit's light already says so.
  if (!hid_disconnected) publish_unit_light(env, UnitLight::Released, "the bridge has stopped");
  log(hid_disconnected ? "[END] Please restart" : "[END]");
}

}  // namespace larkspan
