#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/device_identity.h"

namespace larkspan {

// The settings the bridge runs with, as values. The settings file is read and updated in
// os/settings_file.h and os/ini_file.h.

// Where the simulator's main server listens unless [PSX] says otherwise.
inline constexpr const char* PSX_DEFAULT_HOST = "127.0.0.1";
inline constexpr long long PSX_DEFAULT_PORT = 10747;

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
  bool link_state = true;
  // [FMC] RECONNECT: wait for a missing unit and take an unplugged one back instead of ending.
  bool reconnect = false;
  // [FMC] FRAME_DELAY, in seconds.
  double frame_delay_seconds = static_cast<double>(FRAME_DELAY_DEFAULT_MS) / 1000.0;
  // [FMC] NO_UNIT: without a usable unit, run the PSX link anyway for the window's screen view.
  bool no_unit = false;
};

// Saves one key (section, key, value) in a settings file chosen by whoever made it.
using SaveSetting = std::function<void(std::string_view section, std::string_view key, std::string_view value)>;

// 1 when the trimmed, upper-cased value is "ALTN", 0 otherwise (also when absent).
int atc_key_value_to_altn(std::optional<std::string_view> value);
// "ALTN" for 1, "ATC" otherwise.
std::string atc_altn_to_ini_value(long long flag);

}  // namespace larkspan
