#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/device_identity.h"

namespace larkspan {

// The settings the bridge runs with, as values. The settings file is read and updated in
// os/settings_file.h and os/ini_file.h.

// Where the simulator's main server listens unless [PSX] says otherwise.
inline constexpr const char* PSX_DEFAULT_HOST = "127.0.0.1";
inline constexpr long long PSX_DEFAULT_PORT = 10747;
// The highest TCP port.
inline constexpr long long PSX_PORT_MAX = 65535;
// [FMC] LINK_STATE unless the file says otherwise.
inline constexpr bool LINK_STATE_DEFAULT = true;

// [FMC] FRAME_DELAY: the quiet time after the simulator's last screen line before the unit's
// screen is drawn, in milliseconds. A shorter one shows a page sooner; one too short for the
// simulator's burst of lines draws a page twice.
inline constexpr long long FRAME_DELAY_DEFAULT_MS = 50;
inline constexpr long long FRAME_DELAY_MIN_MS = 10;
inline constexpr long long FRAME_DELAY_MAX_MS = 50;

// What load_config hands back to the bridge routine.
struct ConfigValues {
  std::string host;
  long long port = PSX_DEFAULT_PORT;
  long long vendor_id = 0;
  long long product_id = 0;
  // The USB serial number that selects one of several identical units; empty: any.
  std::string serial;
  // The destination id (DID) and the label that follows from the PID.
  UnitIdentity unit;
  // [FMC] LINK_STATE: the unit's bottom row shows the PSX link's state while it is down.
  bool link_state = LINK_STATE_DEFAULT;
  // [FMC] RECONNECT: wait for a missing unit and take an unplugged one back instead of ending.
  bool reconnect = false;
  // [FMC] FRAME_DELAY, in seconds.
  double frame_delay_seconds = static_cast<double>(FRAME_DELAY_DEFAULT_MS) / 1000.0;
  // [FMC] NO_UNIT: without a usable unit, run the PSX link anyway for the window's screen view.
  bool no_unit = false;
};

// [WINDOW]: the status window's mode and where it was left, kept per settings file. The
// window's smallest full size is the default one.
inline constexpr const char* WINDOW_SECTION = "WINDOW";
inline constexpr int WINDOW_DEFAULT_WIDTH = 460;
inline constexpr int WINDOW_DEFAULT_HEIGHT = 365;

// A point on the desktop, in pixels; either coordinate may be negative.
struct ScreenPoint {
  int x = 0;
  int y = 0;

  bool operator==(const ScreenPoint&) const = default;
};

struct WindowPlacement {
  // The window was left as the mini window.
  bool mini = false;
  // The full window's top-left corner; none: the desktop places it.
  std::optional<ScreenPoint> position = std::nullopt;
  int width = WINDOW_DEFAULT_WIDTH;
  int height = WINDOW_DEFAULT_HEIGHT;
  // Where the mini window was left; none: where the full window is.
  std::optional<ScreenPoint> mini_position = std::nullopt;

  bool operator==(const WindowPlacement&) const = default;
};

// [DESKTOP] AUTOSTART: start at login with this settings file.
inline constexpr bool AUTOSTART_DEFAULT = false;

// One key of the settings file as a new file shows it: its section and name, its default as
// written, and one line on what it does.
struct SettingsKey {
  std::string_view section;
  std::string_view key;
  std::string default_value;
  std::string_view help;
};

// Every key the program reads, in the order a new settings file lists them.
std::vector<SettingsKey> settings_keys();
// The first settings file a run creates: a few lines on the file itself, then every key of
// settings_keys() with its default under its section, each after its one-line comment. Lines
// end with "\n".
std::string settings_template();

// Saves one key (section, key, value) in a settings file chosen by whoever made it.
using SaveSetting = std::function<void(std::string_view section, std::string_view key, std::string_view value)>;

// 1 when the trimmed, upper-cased value is "ALTN", 0 otherwise (also when absent).
int atc_key_value_to_altn(std::optional<std::string_view> value);
// "ALTN" for 1, "ATC" otherwise.
std::string atc_altn_to_ini_value(long long flag);

}  // namespace larkspan
