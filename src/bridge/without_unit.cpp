/*
 * Runs the bridge with no unit attached: a display from the components and lights that touch no
 * hardware fill the same BridgeParts, with the device left empty, so that start_link and
 * shutdown_sequence can be used unchanged.
 */
#include "bridge/without_unit.h"

#include <memory>

#include "bridge/shutdown_sequence.h"
#include "bridge/start_up.h"
#include "core/app_info.h"
#include "core/status_log.h"

namespace larkspan {

namespace {

// How often the idle bridge looks for quit or new settings.
constexpr double QUIT_POLL_SECONDS = 0.1;

}  // namespace

void UnitlessLights::change_screen_brightness_step(int delta) {
  runtime_.set_brightness_step(runtime_.get_brightness_step() + delta);
}

bool start_without_unit(BridgeEnvironment& env, const ConfigValues& config, BridgeParts& parts,
                        double welcome_seconds) {
  // Made before anything else, so that the false return leaves nothing to undo; run_without_unit
  // relies on this and skips shutdown_sequence.
  parts.display = env.components.make_unitless_display();
  if (!parts.display) {
    log("[RUN] Running without a CDU needs the window's screen view; not started.");
    return false;
  }
  log("[RUN] Running without a CDU: the PSX link for CDU " + env.runtime.get_active_cdu() +
      " starts, its page shows in the window's screen view (menu: CDU screen).");
  publish_unit_light(env, UnitLight::Absent, "running without a CDU (--no-unit or NO_UNIT)");
  parts.lights = std::make_shared<UnitlessLights>(env.runtime);
  parts.display->start();
  parts.display->show_welcome_screen(VERSION, 0);
  // A stop during the welcome pause leaves parts.link empty but still returns true, so that the
  // caller goes on to shut down the display started above.
  if (pause_unless_stopped(env, welcome_seconds)) start_link(env, config, parts);
  return true;
}

void run_without_unit(BridgeEnvironment& env, const ConfigValues& config) {
  BridgeParts parts;
  if (!start_without_unit(env, config, parts, WELCOME_SCREEN_SECONDS)) return;
  // Until quit, or new settings to start again with.
  while (!wait_unless_stopped(env, QUIT_POLL_SECONDS)) {
  }
  shutdown_sequence(env, parts, false);
}

}  // namespace larkspan
