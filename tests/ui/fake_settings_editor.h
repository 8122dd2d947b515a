#pragma once

#include <string>
#include <vector>

#include "core/editable_settings.h"
#include "core/error.h"

namespace larkspan::testing {

// The settings file and the units as the settings dialog sees them; records what it applies,
// and fails to read or write on demand.
class FakeSettingsEditor final : public SettingsEditor {
 public:
  EditableSettings current() override {
    if (unreadable) throw Error(ErrorKind::Config, "larkspan.ini: line 3 is not a key");
    return file;
  }
  std::vector<UnitPresent> units_present() override { return units; }
  void apply(const EditableSettings& shown, const EditableSettings& settings) override {
    if (unwritable) throw Error(ErrorKind::Os, "permission denied");
    shown_with.push_back(shown);
    applied.push_back(settings);
    file = settings;
  }

  EditableSettings file;
  std::vector<UnitPresent> units{{0xBB37, ""}, {0xBB3F, "FO-1"}};
  std::vector<EditableSettings> applied;
  // What the dialog had shown, for each apply.
  std::vector<EditableSettings> shown_with;
  bool unreadable = false;
  bool unwritable = false;
};

}  // namespace larkspan::testing
