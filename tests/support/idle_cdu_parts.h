#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/bridge_ports.h"

namespace larkspan::testing {

// A display that accepts everything and draws nothing, for measurements around the PSX link; a
// test display overrides what it watches.
class IdleDisplay : public CduDisplay {
 public:
  void start() override {}
  void show_welcome_screen(const std::string&, double) override {}
  void show_welcome_screen_with_status(const std::string&, const std::string&, char) override {}
  void force_blank_display() override {}
  void stop() override {}
  void send_lines(const std::vector<std::string>&, const std::optional<std::vector<std::string>>&) override {}
};

// Lights that accept everything and light nothing.
class IdleLights final : public CduLights {
 public:
  void start() override {}
  void refresh_screen_brightness_keepalive() override {}
  void force_blackout() override {}
  void stop() override {}
  void apply_psx_cdu_lights_bitmask(long long) override {}
  void change_screen_brightness_step(int) override {}
  int get_screen_brightness_step() override { return 16; }
};

}  // namespace larkspan::testing
