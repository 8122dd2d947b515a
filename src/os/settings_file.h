#pragma once

#include <filesystem>

#include "core/runtime_config.h"
#include "core/settings.h"

namespace larkspan {

// Reads the settings file once at start-up: sets the runtime state's ATC key mode, active CDU
// and brightness step, returns the rest (the unit's identity among it), logs the "invalid"
// messages and the debug lines. Throws an Error (kind ConfigError) for a malformed file or a
// malformed port, PID, DID pair or BRIGHTNESS.
ConfigValues load_config(const std::filesystem::path& file, RuntimeConfig& runtime);

// save_ini_value bound to `file`.
SaveSetting setting_saver(std::filesystem::path file);

}  // namespace larkspan
