#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/device_identity.h"
#include "core/settings.h"

namespace larkspan {

// The settings a user changes in the window's settings dialog, and the seam through which the
// dialog reads and applies them. The dialog (ui) sees only this; the settings file and the
// bridge that applies them live below it.

// The settings as values.
struct EditableSettings {
  std::string host = PSX_DEFAULT_HOST;
  long long port = PSX_DEFAULT_PORT;
  long long product_id = PFP_PRODUCT_ID_DEFAULT;
  std::string serial;
  bool reconnect = false;
  bool link_state = LINK_STATE_DEFAULT;
  // [WINDOW] START_MINIMISED: the window starts minimised (in the tray where there is one).
  bool start_minimised = false;
  // [WINDOW] CLOSE_TO_TRAY: the close box hides the window in the tray instead of quitting.
  bool close_to_tray = false;
  // The keys (as SettingChange names them: "port", "PID", ...) whose value in the file could not
  // be read: the value above is the default shown in its place, which a save writes even when
  // left as it is, so that the file can be read again.
  std::vector<std::string> unreadable;
  friend bool operator==(const EditableSettings&, const EditableSettings&) = default;
};

// The same as the dialog's fields hold them, before they are checked.
struct SettingsInput {
  std::string host;
  std::string port;
  std::string product_id;
  std::string serial;
  bool reconnect = false;
  bool link_state = LINK_STATE_DEFAULT;
  bool start_minimised = false;
  bool close_to_tray = false;
};

// The checked settings, or the reason they are refused (a sentence for the user).
struct SettingsCheck {
  std::optional<EditableSettings> settings;
  std::string error;
};

// Checks the dialog's input: a host, a port from 1 to 65535, a hexadecimal product id from 1
// to FFFF (with or without "0x"); blanks at both ends of each text are removed.
SettingsCheck check_settings_input(const SettingsInput& input);

// The text fields as the dialog shows them for `settings` (the product id as "BB37").
SettingsInput settings_input_of(const EditableSettings& settings);

// One key to write into the settings file.
struct SettingChange {
  std::string section;
  std::string key;
  std::string value;
  friend bool operator==(const SettingChange&, const SettingChange&) = default;
};

// The keys whose values differ between `before` and `after`, and those unreadable in `before`,
// with their values in `after` as the file writes them.
std::vector<SettingChange> changed_settings(const EditableSettings& before, const EditableSettings& after);

// Whether the bridge must start again for the change: any key but the window's own.
bool bridge_settings_differ(const EditableSettings& before, const EditableSettings& after);

// A unit of the vendor that is present, as the "not found" lines list it.
struct UnitPresent {
  long long product_id = 0;
  std::string serial;
  friend bool operator==(const UnitPresent&, const UnitPresent&) = default;
};

// "PID=BB3F (PFP7 FO) SERIAL=0123456789AB", the serial only when the unit has one.
std::string unit_present_text(const UnitPresent& unit);

// What the settings dialog needs below the window. Main thread.
class SettingsEditor {
 public:
  virtual ~SettingsEditor() = default;
  // The settings as the file holds them now (defaults for keys it lacks or cannot read, which
  // it names); throws an Error when the file cannot be read.
  virtual EditableSettings current() = 0;
  // The vendor's units present now, one entry per unit.
  virtual std::vector<UnitPresent> units_present() = 0;
  // Writes into the settings file the keys the user changed (changed_settings from `shown`,
  // what the dialog showed as current() gave it, to `settings`), and only those, whatever the
  // file holds meanwhile; then applies them at once: the bridge starts again when one of its
  // keys changed or when it had ended. Throws an Error when the file cannot be read or written;
  // nothing is written or applied then.
  virtual void apply(const EditableSettings& shown, const EditableSettings& settings) = 0;
};

}  // namespace larkspan
