/*
 * Turns the dialog's text fields into checked settings and back, and works out which file keys a
 * save must write. Input is checked field by field and stops at the first refusal, so a result
 * holds either complete settings or one reason. Both questions about a change, what to write and
 * whether the bridge restarts, rest on the comparison in changed_settings; a setting left out
 * there is neither saved nor applied.
 */
#include "core/editable_settings.h"

#include <algorithm>

#include "core/text.h"

namespace larkspan {

namespace {

// USB product ids are 16 bits wide. The refusal text spells out the same limit, so the two change
// together.
constexpr long long PRODUCT_ID_MAX = 0xFFFF;

SettingsCheck refused(std::string reason) { return SettingsCheck{std::nullopt, std::move(reason)}; }

}  // namespace

SettingsCheck check_settings_input(const SettingsInput& input) {
  EditableSettings settings;
  settings.host = std::string(trim(input.host));
  if (settings.host.empty()) return refused("Enter the simulator's address or host name.");
  // The ends are already trimmed, so a blank found here is inside the text, as in "my host".
  if (settings.host.find_first_of(" \t") != std::string::npos) {
    return refused("The simulator's address cannot hold blanks: '" + settings.host + "'.");
  }

  const std::string port_text(trim(input.port));
  const auto port = parse_decimal(port_text);
  if (!port || *port < 1 || *port > PSX_PORT_MAX) {
    return refused("The port must be a whole number from 1 to 65535, not '" + port_text + "'.");
  }
  settings.port = *port;

  const std::string pid_text(trim(input.product_id));
  const auto pid = parse_hex(pid_text);
  // Zero is refused because an enumeration takes it as every product of the vendor, not as one
  // unit.
  if (!pid || *pid < 1 || *pid > PRODUCT_ID_MAX) {
    return refused("The product id must be hexadecimal from 1 to FFFF, such as BB37, not '" + pid_text + "'.");
  }
  settings.product_id = *pid;

  settings.serial = std::string(trim(input.serial));
  settings.reconnect = input.reconnect;
  settings.link_state = input.link_state;
  settings.start_minimised = input.start_minimised;
  settings.close_to_tray = input.close_to_tray;
  return SettingsCheck{settings, ""};
}

SettingsInput settings_input_of(const EditableSettings& settings) {
  // The values follow the member order of SettingsInput; swapping two of the flags would still
  // compile.
  return SettingsInput{settings.host,
                       std::to_string(settings.port),
                       hex_upper(static_cast<unsigned long long>(settings.product_id), 4),
                       settings.serial,
                       settings.reconnect,
                       settings.link_state,
                       settings.start_minimised,
                       settings.close_to_tray};
}

std::vector<SettingChange> changed_settings(const EditableSettings& before, const EditableSettings& after) {
  std::vector<SettingChange> changes;
  const auto add_if = [&](bool differs, const char* section, const char* key, std::string value) {
    // Only the key is compared, not its section, so key names must stay unique across sections. An
    // unreadable "port" left at its default is still written, although before and after are equal.
    const bool unreadable =
        std::find(before.unreadable.begin(), before.unreadable.end(), key) != before.unreadable.end();
    if (differs || unreadable) changes.push_back(SettingChange{section, key, std::move(value)});
  };
  add_if(before.host != after.host, "PSX", "host", after.host);
  add_if(before.port != after.port, "PSX", "port", std::to_string(after.port));
  add_if(before.product_id != after.product_id, "FMC", "PID",
         hex_upper(static_cast<unsigned long long>(after.product_id), 4));
  add_if(before.serial != after.serial, "FMC", "SERIAL", after.serial);
  add_if(before.reconnect != after.reconnect, "FMC", "RECONNECT", yes_no(after.reconnect));
  add_if(before.link_state != after.link_state, "FMC", "LINK_STATE", yes_no(after.link_state));
  add_if(before.start_minimised != after.start_minimised, WINDOW_SECTION, "START_MINIMISED",
         yes_no(after.start_minimised));
  add_if(before.close_to_tray != after.close_to_tray, WINDOW_SECTION, "CLOSE_TO_TRAY", yes_no(after.close_to_tray));
  return changes;
}

bool bridge_settings_differ(const EditableSettings& before, const EditableSettings& after) {
  for (const SettingChange& change : changed_settings(before, after)) {
    // An unreadable bridge key counts as a change here too, even when its value stays the same.
    if (change.section != WINDOW_SECTION) return true;
  }
  return false;
}

std::string unit_present_text(const UnitPresent& unit) {
  return "PID=" + hex_upper(static_cast<unsigned long long>(unit.product_id), 4) + " (" +
         pfp_device_label(unit.product_id) + ")" + (unit.serial.empty() ? "" : " SERIAL=" + unit.serial);
}

}  // namespace larkspan
