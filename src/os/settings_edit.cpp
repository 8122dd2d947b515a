#include "os/settings_edit.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/text.h"
#include "os/ini_file.h"

namespace larkspan {

namespace {

// The switch's value, or the default when it is absent or unreadable.
bool yes_no_value(const IniFile& ini, const std::string& section, const std::string& key, bool fallback) {
  return parse_yes_no(ini_lookup(ini, section, key, "")).value_or(fallback);
}

}  // namespace

EditableSettings read_editable_settings(const std::filesystem::path& file) {
  const auto content = read_settings_bytes(file);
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
  // One write per section, the sections in the order the changes name them.
  std::vector<std::pair<std::string, std::vector<IniValue>>> sections;
  for (const SettingChange& change : changes) {
    auto section = std::find_if(sections.begin(), sections.end(),
                                [&](const auto& entry) { return entry.first == change.section; });
    if (section == sections.end()) section = sections.insert(sections.end(), {change.section, {}});
    section->second.emplace_back(change.key, change.value);
  }
  for (const auto& [section, values] : sections) save_ini_values(file, section, values);
}

}  // namespace larkspan
