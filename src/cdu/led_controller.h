#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/bridge_ports.h"
#include "core/device_identity.h"
#include "core/hid_device.h"
#include "core/runtime_config.h"

namespace larkspan {

inline constexpr int PFP_KEY_BACKLIGHT_CHANNEL = 0;
inline constexpr int PFP_SCREEN_BACKLIGHT_CHANNEL = 1;
inline constexpr int PFP_SCREEN_BRIGHTNESS_STEPS = BRIGHTNESS_STEP_MAX + 1;
inline constexpr int PFP_SCREEN_BRIGHTNESS_MIN = 10;
inline constexpr int PFP_SCREEN_BRIGHTNESS_MAX = 255;
inline constexpr long long MDT_ALL_LIGHTS_BIT = 0x2000;

// The backlight value (10..255) of a step, clamped to 0..23.
int brightness_value_from_step(long long step);

// The five annunciators and the two backlights, written as 14-byte light-control messages.
class PfpLedController final : public CduLights {
 public:
  PfpLedController(std::shared_ptr<HidDevice> device, std::shared_ptr<std::mutex> hid_lock, DestId dest,
                   RuntimeConfig& runtime);

  void start() override;
  void apply_psx_cdu_lights_bitmask(long long state) override;
  void change_screen_brightness_step(int delta) override;
  int get_screen_brightness_step() override;
  void refresh_screen_brightness_keepalive() override;
  void force_blackout() override;
  void stop() override;

  // Builds and writes one light-control message; returns what the write returned.
  int _write_light_control_message(int light_type, int value);

 private:
  void _set_screen_brightness_step_unlocked(int step, bool force = false);
  void _set_led_unlocked(const std::string& name, bool on, bool force = false);

  std::shared_ptr<HidDevice> device_;
  std::shared_ptr<std::mutex> hid_lock_;
  DestId dest_;
  RuntimeConfig& runtime_;  // holds the backlight step
  std::mutex lock_;         // serialises every operation; taken before the runtime state's and the HID lock
  std::map<std::string, int> led_state_;
};

}  // namespace larkspan
