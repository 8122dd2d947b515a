#include "os/settings_edit.h"

#include <string>

#include "core/text.h"
#include "os/file_replace.h"
#include "os/ini_file.h"

namespace larkspan {

namespace {

// "yes" or "no" in any case; the default otherwise.
bool yes_no_value(const IniFile& ini, const std::string& section, const std::string& key, bool fallback) {
  const std::string value = to_lower(trim(ini_lookup(ini, section, key, "")));
  if (value == "yes") return true;
  if (value == "no") return false;
  return fallback;
}

}  // namespace

EditableSettings read_editable_settings(const std::filesystem::path& file) {
  const auto content = read_file_bytes(file);
  const IniFile ini = content ? parse_ini(*content, file) : IniFile{};
  EditableSettings settings;
  if (const std::string host(trim(ini_lookup(ini, "PSX", "host", ""))); !host.empty()) settings.host = host;
  if (const auto port = parse_decimal(trim(ini_lookup(ini, "PSX", "port", "")))) settings.port = *port;
  if (const auto pid = parse_hex(trim(ini_lookup(ini, "FMC", "PID", "")))) settings.product_id = *pid;
  settings.serial = std::string(trim(ini_lookup(ini, "FMC", "SERIAL", "")));
  settings.reconnect = yes_no_value(ini, "FMC", "RECONNECT", settings.reconnect);
  settings.link_state = yes_no_value(ini, "FMC", "LINK_STATE", settings.link_state);
  settings.start_minimised = yes_no_value(ini, WINDOW_SECTION, "START_MINIMISED", settings.start_minimised);
  settings.close_to_tray = yes_no_value(ini, WINDOW_SECTION, "CLOSE_TO_TRAY", settings.close_to_tray);
  return settings;
}

void write_setting_changes(const std::filesystem::path& file, const std::vector<SettingChange>& changes) {
  for (const SettingChange& change : changes) save_ini_value(file, change.section, change.key, change.value);
}

}  // namespace larkspan
