#pragma once

#include "bridge/bridge_environment.h"
#include "bridge/start_up.h"
#include "core/settings.h"

namespace larkspan {

// Lights without a unit: the backlight step is kept in the runtime state, and nothing is
// written anywhere.
class UnitlessLights final : public CduLights {
 public:
  explicit UnitlessLights(RuntimeConfig& runtime) : runtime_(runtime) {}

  void start() override {}
  void refresh_screen_brightness_keepalive() override {}
  void force_blackout() override {}
  void stop() override {}
  void apply_psx_cdu_lights_bitmask(long long /*state*/) override {}
  void change_screen_brightness_step(int delta) override;
  int get_screen_brightness_step() override { return runtime_.get_brightness_step(); }

 private:
  RuntimeConfig& runtime_;
};

// Starts the simulator's side without a unit into `parts`: a display that only feeds the
// window's screen view, lights that keep the backlight step alone, the welcome screen for
// `welcome_seconds`, then the PSX link for the chosen CDU. False (logged, nothing started) when
// the components have no such display.
bool start_without_unit(BridgeEnvironment& env, const ConfigValues& config, BridgeParts& parts, double welcome_seconds);

// Runs the simulator's side without a unit (NO_UNIT = yes or --no-unit, when start-up found no
// unit it could open): the PSX link for the chosen CDU on a display that only feeds the
// window's screen view, until quit or a restart with new settings; then the shutdown as with a
// unit. Keys come only from the window's CDU buttons. Logs and returns when the components have
// no such display.
void run_without_unit(BridgeEnvironment& env, const ConfigValues& config);

}  // namespace larkspan
