#pragma once

#include <filesystem>
#include <vector>

#include "core/editable_settings.h"

namespace larkspan {

// The settings the window's dialog edits, read from and written to the settings file.

// The settings as the file holds them: the default for a key that is absent or whose value
// cannot be read (the bridge reports those when it starts; `unreadable` names them). Quiet:
// logs nothing. Throws the ConfigError of a malformed file.
EditableSettings read_editable_settings(const std::filesystem::path& file);

// Writes the changes in one write of the file (save_ini_sections), which keeps every other line
// of it: all of them, or none when the write fails, whose Error it throws.
void write_setting_changes(const std::filesystem::path& file, const std::vector<SettingChange>& changes);

}  // namespace larkspan
