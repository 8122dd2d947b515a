/*
 * Reads the dialog's settings from the parsed INI file and turns a list of changes into a single
 * save. Most keys pass through read_value, which either replaces the field's default or records
 * the key as unreadable. A file without content gives an empty IniFile, and so the defaults
 * throughout.
 */
#include "os/settings_edit.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/text.h"
#include "os/ini_file.h"

namespace larkspan {

namespace {

// The key's value as the file has it, blanks removed; none when the key is absent.
std::optional<std::string> value_in(const IniFile& ini, const std::string& section, const std::string& key) {
  const auto found_section = ini.find(section);
  if (found_section == ini.end()) return std::nullopt;
  // Keys are looked up in lower case, section names exactly as given.
  const auto found = found_section->second.find(to_lower(key));
  if (found == found_section->second.end()) return std::nullopt;
  return std::string(trim(found->second));
}

// Reads the key into `value` with `parse`; a value that `parse` refuses leaves the default and
// names the key in `settings.unreadable`.
template <typename Value, typename Parse>
void read_value(const IniFile& ini, const std::string& section, const char* key, Parse parse, Value& value,
                EditableSettings& settings) {
  const auto text = value_in(ini, section, key);
  if (!text) return;
  // Tests whether there is a result, not what it is: a parsed "no" is stored as false, not listed
  // as unreadable.
  if (const auto parsed = parse(*text)) {
    value = *parsed;
  } else {
    settings.unreadable.emplace_back(key);
  }
}

// An empty host is present but unusable, so it ends up in `unreadable`, unlike an absent one.
std::optional<std::string> host_value(std::string_view text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

EditableSettings read_editable_settings(const std::filesystem::path& file) {
  const auto content = read_settings_bytes(file);
  const IniFile ini = content ? parse_ini(*content, file) : IniFile{};
  EditableSettings settings;
  read_value(ini, "PSX", "host", host_value, settings.host, settings);
  read_value(ini, "PSX", "port", parse_decimal, settings.port, settings);
  read_value(ini, "FMC", "PID", parse_hex, settings.product_id, settings);
  // Any text will do as a serial, so there is nothing to parse or refuse.
  settings.serial = value_in(ini, "FMC", "SERIAL").value_or("");
  read_value(ini, "FMC", "RECONNECT", parse_yes_no, settings.reconnect, settings);
  read_value(ini, "FMC", "LINK_STATE", parse_yes_no, settings.link_state, settings);
  read_value(ini, WINDOW_SECTION, "START_MINIMISED", parse_yes_no, settings.start_minimised, settings);
  read_value(ini, WINDOW_SECTION, "CLOSE_TO_TRAY", parse_yes_no, settings.close_to_tray, settings);
  return settings;
}

void write_setting_changes(const std::filesystem::path& file, const std::vector<SettingChange>& changes) {
  // The sections in the order the changes name them.
  std::vector<std::pair<std::string, std::vector<IniValue>>> sections;
  for (const SettingChange& change : changes) {
    auto section = std::find_if(sections.begin(), sections.end(),
                                [&](const auto& entry) { return entry.first == change.section; });
    // Growing the vector invalidates iterators, so the one that insert returns is taken. Changes
    // for FMC, PSX, FMC give two entries: FMC with two values, then PSX with one.
    if (section == sections.end()) section = sections.insert(sections.end(), {change.section, {}});
    section->second.emplace_back(change.key, change.value);
  }
  // Without changes the file is not touched.
  if (!sections.empty()) save_ini_sections(file, sections);
}

}  // namespace larkspan
