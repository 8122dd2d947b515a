#include "bridge/settings_editor.h"

#include <string>

#include "core/status_log.h"
#include "hid/unit_search.h"
#include "os/settings_edit.h"

namespace larkspan {

EditableSettings BridgeSettingsEditor::current() { return read_editable_settings(bridge_.settings_file()); }

std::vector<UnitPresent> BridgeSettingsEditor::units_present() {
  return larkspan::units_present(hid_, WINCTRL_VENDOR_ID);
}

void BridgeSettingsEditor::apply(const EditableSettings& shown, const EditableSettings& settings) {
  // What the user changed in the dialog, not what differs from the file now: a key edited in
  // the file meanwhile keeps that edit.
  const std::vector<SettingChange> changes = changed_settings(shown, settings);
  write_setting_changes(bridge_.settings_file(), changes);
  if (!changes.empty()) {
    std::string saved;
    for (const SettingChange& change : changes) {
      saved += (saved.empty() ? "" : ", ") + change.key + " = " + change.value;
    }
    log("[CONFIG] Settings saved: " + saved);
  }
  // A bridge that has ended (no unit found, say) starts again even with the same settings: the
  // user may have plugged the unit in, or given it permission, in the meantime.
  if ((bridge_settings_differ(shown, settings) || !bridge_.thread_state().alive()) && !bridge_.request_restart()) {
    log("[CONFIG] The bridge has ended for good: the new settings take effect when Larkspan starts again");
  }
}

}  // namespace larkspan
