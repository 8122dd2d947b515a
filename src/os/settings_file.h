#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime_config.h"
#include "core/settings.h"

namespace larkspan {

// The start-up line that refuses a settings path naming something other than a regular file
// (a device, a FIFO, a folder, or a link to one): such a path is never read or written, the run
// keeps the defaults. None for a regular file, and for none at all yet.
std::optional<std::string> settings_file_refusal(const std::filesystem::path& file);

// Reads the settings file once at start-up: sets the runtime state's ATC key mode, active CDU
// and brightness step, returns the rest (the unit's identity among it), logs the "invalid"
// messages and the debug lines. Throws an Error (kind ConfigError) for a malformed file or a
// malformed port, PID, DID pair or BRIGHTNESS.
ConfigValues load_config(const std::filesystem::path& file, RuntimeConfig& runtime);

// What the entry point reads before the window is shown: the window's memory ([WINDOW]) and
// AUTOSTART ([DESKTOP]). A saved window value that cannot be read is dropped (its default
// holds); an AUTOSTART that is neither yes nor no gives a "[CONFIG] invalid" line in
// `messages`, for the log.
struct DesktopSettings {
  WindowPlacement window;
  bool autostart = AUTOSTART_DEFAULT;
  std::vector<std::string> messages;
};
// Absent when the file is malformed (the bridge reports it when it reads the file); a missing
// file gives the defaults.
std::optional<DesktopSettings> load_desktop_settings(const std::filesystem::path& file);

// Saves the window's memory into [WINDOW] of `file`, if the file exists: a run that never
// saved anything else (no unit, say) leaves no settings file behind. False when there was no
// file; throws an Error as save_ini_value does.
bool save_window_placement(const std::filesystem::path& file, const WindowPlacement& placement);

// save_ini_value bound to `file`; nothing for a path that settings_file_refusal refuses.
SaveSetting setting_saver(std::filesystem::path file);

}  // namespace larkspan
