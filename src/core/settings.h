#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/device_identity.h"
#include "core/runtime_config.h"

namespace larkspan {

// The settings file's name; the program looks for it beside the executable unless told otherwise.

// What load_config hands back to the bridge routine.
struct ConfigValues {
  std::string host;
  long long port = 10747;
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
};

// Reads the settings file once at start-up: sets the runtime state's ATC key mode, active CDU
// and brightness step, returns the rest (the unit's identity among it), logs the "invalid"
// messages and the debug lines. Throws an Error (kind ConfigError) for a malformed file or a
// malformed port, PID, DID pair or BRIGHTNESS.
ConfigValues load_config(const std::filesystem::path& file, RuntimeConfig& runtime);

// Updates or adds one key in the settings file, leaving every other line (and a byte-order mark
// at the start) as it was; the section is matched exactly, as the reader matches it. The file
// is replaced by a renamed new file where that is safe, and rewritten in place where it would
// lose its owner, its other hard links, or where only the file, not its folder, may be written.
// Calls are serialised process-wide. Throws an Error when the file exists but cannot be read as
// UTF-8 text, or when this process may not write it or the write fails.
void save_ini_value(const std::filesystem::path& file, std::string_view section, std::string_view key,
                    std::string_view value);

// Saves one key (section, key, value) in a settings file chosen by whoever made it.
using SaveSetting = std::function<void(std::string_view section, std::string_view key, std::string_view value)>;
// save_ini_value bound to `file`.
SaveSetting setting_saver(std::filesystem::path file);

// 1 when the trimmed, upper-cased value is "ALTN", 0 otherwise (also when absent).
int atc_key_value_to_altn(std::optional<std::string_view> value);
// "ALTN" for 1, "ATC" otherwise.
std::string atc_altn_to_ini_value(long long flag);

}  // namespace larkspan
