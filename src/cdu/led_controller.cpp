/*
 * Drives the lights of the CDU unit: five annunciator LEDs plus the screen and key backlights, all
 * set through one 14-byte HID message. Public methods take lock_ and then call the _unlocked
 * helpers, which expect it to be held; each message takes the shared HID lock only for its own
 * write. The backlight step lives in the runtime configuration, while led_state_ remembers the
 * last value per LED so that unchanged lights cause no traffic. start() forces everything out once
 * to bring the device in line with that state, and stop() turns it all dark.
 */
#include "cdu/led_controller.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>

#include "core/error.h"
#include "core/status_log.h"
#include "core/text.h"

namespace larkspan {

namespace {

constexpr std::size_t LIGHT_MESSAGE_SIZE = 14;
constexpr std::uint8_t LIGHT_REPORT_ID = 0x02;

// The five annunciators and their light types, in the order every walk over them uses.
constexpr std::array<std::pair<const char*, int>, 5> PFP_LEDS{{
    {"DSPY", 3},
    {"FAIL", 4},
    {"MSG", 5},
    {"OFST", 6},
    {"EXEC", 7},
}};

// PSX's CDU light bits, in the order they are applied.
constexpr std::array<std::pair<long long, const char*>, 5> PSX_LIGHT_BITS_TO_PFP{{
    {0x0001, "EXEC"},
    {0x0002, "DSPY"},
    {0x0004, "FAIL"},
    {0x0008, "MSG"},
    {0x0010, "OFST"},
}};

// The match is case-sensitive, so callers pass the upper-case name; an unlisted name throws
// instead of addressing some other channel.
int led_light_type(const std::string& name) {
  for (const auto& [led, type] : PFP_LEDS) {
    if (name == led) return type;
  }
  throw Error(ErrorKind::Value, "unknown CDU light '" + name + "'");
}

// Takes a long long so that a step plus an arbitrary delta can be limited before it is narrowed to
// int.
int clamp_step(long long step) {
  return static_cast<int>(std::clamp<long long>(step, 0, PFP_SCREEN_BRIGHTNESS_STEPS - 1));
}

}  // namespace

// Spreads the steps evenly over 10..255. With 24 steps, step 0 gives 10, step 12 gives 10 +
// round(245 * 12 / 23) = 138, and step 23 gives 255.
int brightness_value_from_step(long long step) {
  const int clamped = clamp_step(step);
  const double span = PFP_SCREEN_BRIGHTNESS_MAX - PFP_SCREEN_BRIGHTNESS_MIN;
  // span is a double, so the division keeps its fraction until lround; integer division would cut
  // it off.
  const long long value = PFP_SCREEN_BRIGHTNESS_MIN + std::lround(span * clamped / (PFP_SCREEN_BRIGHTNESS_STEPS - 1));
  return static_cast<int>(std::clamp<long long>(value, 0, 255));
}

// A null hid_lock is replaced by a private mutex, so the write path can lock without a check.
// runtime is kept by reference and must outlive the controller.
PfpLedController::PfpLedController(std::shared_ptr<HidDevice> device, std::shared_ptr<std::mutex> hid_lock, DestId dest,
                                   RuntimeConfig& runtime)
    : device_(std::move(device)),
      hid_lock_(hid_lock ? std::move(hid_lock) : std::make_shared<std::mutex>()),
      dest_(dest),
      runtime_(runtime) {}

// Only bytes 1, 2, 7 and 8 vary: the destination id, the channel and the value. Backlights and
// LEDs share the channel numbering, with 0 and 1 for the backlights and 3 to 7 for the LEDs.
int PfpLedController::_write_light_control_message(int light_type, int value) {
  const std::array<std::uint8_t, LIGHT_MESSAGE_SIZE> message{LIGHT_REPORT_ID,
                                                             dest_[0],
                                                             dest_[1],
                                                             0x00,
                                                             0x00,
                                                             0x03,
                                                             0x49,
                                                             static_cast<std::uint8_t>(light_type),  // modulo 256
                                                             static_cast<std::uint8_t>(value),       // modulo 256
                                                             0x00,
                                                             0x00,
                                                             0x00,
                                                             0x00,
                                                             0x00};
  // Held for a single message, so other users of the same HID lock can get in between two light
  // messages.
  std::lock_guard guard(*hid_lock_);
  return device_->write(std::span<const std::uint8_t>(message));
}

// The caller holds lock_. Screen and keys get the same value, and the step is logged counting from
// 1, so step 0 reads as 1/24.
void PfpLedController::_set_screen_brightness_step_unlocked(int step, bool force) {
  const int clamped = clamp_step(step);
  const int value = brightness_value_from_step(clamped);
  // The comparison uses the clamped step, so pushing further at either end of the range writes
  // nothing.
  if (!force && clamped == runtime_.get_brightness_step()) return;
  runtime_.set_brightness_step(clamped);
  _write_light_control_message(PFP_SCREEN_BACKLIGHT_CHANNEL, value);
  _write_light_control_message(PFP_KEY_BACKLIGHT_CHANNEL, value);
  log_debug("[PFP BRT] screen/key backlight step " + std::to_string(clamped + 1) + "/" +
            std::to_string(PFP_SCREEN_BRIGHTNESS_STEPS) + " value=" + std::to_string(value));
}

// The caller holds lock_. The name is upper-cased first, so the lookup and the key in led_state_
// do not depend on the caller's spelling.
void PfpLedController::_set_led_unlocked(const std::string& name, bool on, bool force) {
  const std::string led = to_upper(name);
  const int light_type = led_light_type(led);
  const int value = on ? 1 : 0;
  // An LED without an entry has never been written and is sent even without force.
  if (!force) {
    const auto it = led_state_.find(led);
    if (it != led_state_.end() && it->second == value) return;
  }
  led_state_[led] = value;
  _write_light_control_message(light_type, value);
  log_debug("[PFP LED] " + led + (on ? " ON" : " OFF"));
}

void PfpLedController::start() {
  std::lock_guard guard(lock_);
  log_debug("[PFP LED] direct HID connected");
  // Forced, because the stored step equals itself and the write would otherwise be skipped.
  _set_screen_brightness_step_unlocked(runtime_.get_brightness_step(), true);
  for (const auto& [led, type] : PFP_LEDS) _set_led_unlocked(led, false, true);
}

// Each call sets all five LEDs, so a cleared bit turns its light off. State 0x0005 lights EXEC and
// FAIL and darkens the rest; 0x2000 lights all five whatever the low bits say.
void PfpLedController::apply_psx_cdu_lights_bitmask(long long state) {
  std::lock_guard guard(lock_);
  const bool all_on = (state & MDT_ALL_LIGHTS_BIT) != 0;
  for (const auto& [bit, led] : PSX_LIGHT_BITS_TO_PFP) _set_led_unlocked(led, all_on || (state & bit) != 0);
}

void PfpLedController::change_screen_brightness_step(int delta) {
  std::lock_guard guard(lock_);
  // The sum is formed as long long so that a large delta cannot overflow int. From step 22, a
  // delta of 5 gives 27, which is clamped to 23.
  _set_screen_brightness_step_unlocked(clamp_step(static_cast<long long>(runtime_.get_brightness_step()) + delta));
}

int PfpLedController::get_screen_brightness_step() {
  std::lock_guard guard(lock_);
  return runtime_.get_brightness_step();
}

// Sends the current value again without going through the step setter, which would skip an
// unchanged step. A result of zero or less from either write becomes an Io error for the caller.
void PfpLedController::refresh_screen_brightness_keepalive() {
  std::lock_guard guard(lock_);
  const int value = brightness_value_from_step(runtime_.get_brightness_step());
  // Both writes go out before either result is looked at.
  const int screen_written = _write_light_control_message(PFP_SCREEN_BACKLIGHT_CHANNEL, value);
  const int key_written = _write_light_control_message(PFP_KEY_BACKLIGHT_CHANNEL, value);
  if (screen_written <= 0 || key_written <= 0) {
    throw Error(ErrorKind::Io, "HID brightness keepalive write returned 0 bytes");
  }
}

// Writes 0 directly because the step setter cannot go below 10. The stored step stays as it was,
// so a later start() brings the earlier brightness back.
void PfpLedController::force_blackout() {
  std::lock_guard guard(lock_);
  _write_light_control_message(PFP_KEY_BACKLIGHT_CHANNEL, 0);
  _write_light_control_message(PFP_SCREEN_BACKLIGHT_CHANNEL, 0);
  for (const auto& [led, type] : PFP_LEDS) _set_led_unlocked(led, false, true);
}

// Lets no exception out, so the remaining shutdown work of the caller still runs.
void PfpLedController::stop() {
  try {
    force_blackout();
  } catch (const std::exception& error) {
    // A device that is no longer open cannot be darkened, so this case ends without a log line.
    if (is_not_open_error(error)) return;
    try {
      log("[PFP LED] shutdown error: " + describe_error(error));
    } catch (...) {
      // Nothing escapes a shutdown step, not even a failed log line.
    }
  } catch (...) {
    try {
      log("[PFP LED] shutdown error: Error: unknown failure");
    } catch (...) {
    }
  }
}

}  // namespace larkspan
