#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/device_identity.h"
#include "core/hid_device.h"
#include "core/settings.h"
#include "core/status_lights.h"

namespace larkspan {

// The seams between the bridge core and the parts it drives. The CDU hardware library and
// the PSX link implement them; tests use recorders and fakes.

// The backlight step, as the brightness keys need it.
class BrightnessControl {
 public:
  virtual ~BrightnessControl() = default;
  // Moves the step by delta (+1 or -1) within 0..23; writes the backlights when it changes.
  virtual void change_screen_brightness_step(int delta) = 0;
  virtual int get_screen_brightness_step() = 0;
};

// Where decoded keys go: the PSX link queues codes for its transmit thread.
class KeyEventSink {
 public:
  virtual ~KeyEventSink() = default;
  // Queues one PSX key code (-1 releases a held key); returns at once.
  virtual void send_code(int code) = 0;
  // Queues the codes in order; returns at once.
  virtual void send_codes(const std::vector<int>& codes) = 0;
  // Shows the brightness bar for the step (0..23) and restarts its 2.2 s.
  virtual void show_brightness_overlay(int step) = 0;
};

// The annunciators and backlights of the unit.
class CduLights : public BrightnessControl {
 public:
  // Both backlights at the stored step, the five lights off.
  virtual void start() = 0;
  // Re-sends the current brightness; throws when a write reports 0 bytes or the unit is closed.
  virtual void refresh_screen_brightness_keepalive() = 0;
  // Backlights to 0 and all lights off; errors go to the caller.
  virtual void force_blackout() = 0;
  // The same, handling its own errors; never throws.
  virtual void stop() = 0;
  // Mirrors PSX's light bitmask of the active CDU onto the five lights.
  virtual void apply_psx_cdu_lights_bitmask(long long state) = 0;
};

// The unit's screen.
class CduDisplay {
 public:
  virtual ~CduDisplay() = default;
  // Loads the fonts, the color set-up and a clear; blocks for at least one second. Throws the
  // font error before sending anything, or a write error.
  virtual void start() = 0;
  // start() for a start-up that may be stopped: each of its pauses ends early once
  // `stop_asked()` holds (none: never), and then it returns false without sending the rest. A
  // display without pauses starts whole and tells whether a stop came meanwhile.
  virtual bool start_unless(const std::function<bool()>& stop_asked) {
    start();
    return !(stop_asked && stop_asked());
  }
  // Draws the welcome screen, then waits `seconds` (0: no wait). Nothing before start().
  virtual void show_welcome_screen(const std::string& version, double seconds) = 0;
  // Draws the welcome screen with `status` on the bottom row from its first column, large, in
  // the color `color` (a letter as in a color line); the link state before any frame.
  // Nothing before start().
  virtual void show_welcome_screen_with_status(const std::string& version, const std::string& status, char color) = 0;
  // Sends one all-blank screen; write errors go to the caller.
  virtual void force_blank_display() = 0;
  // Blanks the screen once more, handling its own errors; never throws.
  virtual void stop() = 0;
  // Draws a frame: 14 screen lines (UTF-8) and 14 color lines or none. Nothing before start().
  virtual void send_lines(const std::vector<std::string>& lines,
                          const std::optional<std::vector<std::string>>& color_lines) = 0;
  // Sends what the unit still waits for after a failed write cut a command or a screen (its
  // rest), so that the unit is not left inside it; nothing when no stream was cut. Write
  // errors go to the caller, and the rest stays owed.
  virtual void finish_cut_streams() {}
};

// The PSX link as the bridge and the window use it.
class PsxLink : public KeyEventSink {
 public:
  // Starts the receive and transmit threads; returns at once.
  virtual void start() = 0;
  // Ends the link, waiting at most 1 s for each thread; the key codes queued before it go out
  // first on the connection there is. No frame reaches the unit afterwards.
  virtual void stop() = 0;
  // Switches the mirrored CDU and redraws; false for a letter other than L, C or R.
  virtual bool set_active_cdu(const std::string& cdu) = 0;
  // Holds the welcome screen on the unit while the about panel is open.
  virtual void show_about_overlay() = 0;
  virtual void hide_about_overlay() = 0;
};

// What a PSX link takes from the bridge that makes it: the unit's label, which the link's
// client name carries, where the settings it changes (ATC_KEY) are saved and how its messages
// name that file, and whether it shows its state on the unit (LINK_STATE).
struct PsxLinkContext {
  std::string device_label;
  SaveSetting save_setting;
  // Whether the unit's bottom row shows the link state while there is no connection.
  bool show_link_state = true;
  // How messages name the settings file (its file name).
  std::string settings_name = "larkspan.ini";
  // The quiet time after the last screen line before a frame is drawn.
  double frame_delay_seconds = static_cast<double>(FRAME_DELAY_DEFAULT_MS) / 1000.0;
  // Told each change of the link for the window's status light, with its reason (any of the
  // link's threads).
  std::function<void(SimulatorLight, const std::string&)> on_status = {};
};

// Creates the parts the bridge routine starts, in the order it needs them.
class BridgeComponents {
 public:
  virtual ~BridgeComponents() = default;
  virtual std::shared_ptr<CduLights> make_lights(std::shared_ptr<HidDevice> device,
                                                 std::shared_ptr<std::mutex> hid_lock, DestId dest) = 0;
  virtual std::shared_ptr<CduDisplay> make_display(std::shared_ptr<HidDevice> device,
                                                   std::shared_ptr<std::mutex> hid_lock, DestId dest) = 0;
  // A display without a unit, for running the PSX link alone (NO_UNIT): it shows its pages
  // elsewhere (the window's screen view). None where there is nowhere to show them.
  virtual std::shared_ptr<CduDisplay> make_unitless_display() { return nullptr; }
  virtual std::shared_ptr<PsxLink> make_link(const std::string& host, long long port,
                                             std::shared_ptr<CduDisplay> display, std::shared_ptr<CduLights> lights,
                                             double min_interval_s, PsxLinkContext context) = 0;
};

}  // namespace larkspan
