#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/bridge_ports.h"
#include "core/hid_device.h"

namespace larkspan {

// The parts that outlive an unplug when the bridge takes the unit back (RECONNECT = yes): the
// PSX link holds one display and one lights object for its whole life, so these wrap the real
// ones, swallow what the link draws while the unit is away, and bring a new handle up to date.
//
// Lock order, outermost first; a thread holding one lock takes only those below it:
//   1. ReattachableDisplay::mutex_ or ReattachableLights::mutex_ (never both at once),
//   2. the wrapped part's own locks (the display's stream lock, the lights' lock),
//   3. the bridge's HID lock,
//   4. SwappableHidDevice::mutex_,
//   5. the handle's own lock (and the runtime state's lock, the innermost of the program).
// The bridge thread swaps the handle under the HID lock (3, then 4) and calls detach() and
// reattach() holding nothing, so a frame or a light write of the link's threads (1 to 5) never
// waits on the bridge the other way round.

// One handle that the bridge can swap for a new one. Callers hold the bridge's HID lock, as
// for any handle; attach() and close() are called under it too. Without a handle every read
// throws and every write reports a failure, as an unplugged unit does.
class SwappableHidDevice final : public HidDevice {
 public:
  // Takes `device` as the handle from now on.
  void attach(std::shared_ptr<HidDevice> device);

  std::vector<std::uint8_t> read(std::size_t max_length) override;
  int write(std::span<const std::uint8_t> report) override;
  void set_nonblocking() override;
  // Closes the handle and lets go of it; attach() may give a new one.
  void close() override;

 private:
  std::mutex mutex_;
  std::shared_ptr<HidDevice> device_;
};

// A display that remembers the latest screen it was asked to draw (a frame or the welcome
// screen) and draws nothing while detached. reattach() loads the fonts and the color set-up
// again and draws that screen.
class ReattachableDisplay final : public CduDisplay {
 public:
  explicit ReattachableDisplay(std::shared_ptr<CduDisplay> inner) : inner_(std::move(inner)) {}

  // Stops drawing; when it returns no frame is being written. What a failed write cut is
  // finished first if the unit takes it.
  void detach();
  // The start-up sequence of the display, then the remembered screen. Errors go to the
  // caller and leave the display detached; so does a stop (`stop_asked`) during the start-up,
  // which returns false.
  bool reattach(const std::function<bool()>& stop_asked = {});

  void start() override;
  bool start_unless(const std::function<bool()>& stop_asked) override;
  void show_welcome_screen(const std::string& version, double seconds) override;
  void show_welcome_screen_with_status(const std::string& version, const std::string& status, char color) override;
  void force_blank_display() override;
  void stop() override;
  void send_lines(const std::vector<std::string>& lines,
                  const std::optional<std::vector<std::string>>& color_lines) override;

 private:
  struct Frame {
    std::vector<std::string> lines;
    std::optional<std::vector<std::string>> color_lines;
  };
  struct Welcome {
    std::string version;
    std::string status;  // empty: the plain welcome screen
    char color = 'w';
  };

  // Draws the latest screen, if any; under mutex_, attached.
  void draw_latest();

  const std::shared_ptr<CduDisplay> inner_;
  std::mutex mutex_;  // one screen at a time, and none across detach()
  bool attached_ = false;
  std::variant<std::monostate, Welcome, Frame> latest_;  // the latest screen asked for
};

// Lights that keep the PSX light state while detached and write nothing; reattach() sets the
// backlights and the five lights as they are now.
class ReattachableLights final : public CduLights {
 public:
  explicit ReattachableLights(std::shared_ptr<CduLights> inner) : inner_(std::move(inner)) {}

  // Stops writing; when it returns no light is being written.
  void detach();
  // Backlights at the current step, the lights at the latest PSX state. Errors go to the
  // caller and leave the lights detached.
  void reattach();

  void start() override;
  void refresh_screen_brightness_keepalive() override;
  void force_blackout() override;
  void stop() override;
  void apply_psx_cdu_lights_bitmask(long long state) override;
  void change_screen_brightness_step(int delta) override;
  int get_screen_brightness_step() override;

 private:
  const std::shared_ptr<CduLights> inner_;
  std::mutex mutex_;
  bool attached_ = false;
  std::optional<long long> psx_state_;
};

}  // namespace larkspan
