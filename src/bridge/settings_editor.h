#pragma once

#include "bridge/bridge.h"
#include "core/editable_settings.h"

namespace larkspan {

// The settings dialog's editor for one bridge: reads and writes that bridge's settings file,
// lists the vendor's units through `hid`, and starts the bridge again when new settings call
// for it.
class BridgeSettingsEditor final : public SettingsEditor {
 public:
  BridgeSettingsEditor(Bridge& bridge, HidBackend& hid) : bridge_(bridge), hid_(hid) {}

  EditableSettings current() override;
  std::vector<UnitPresent> units_present() override;
  void apply(const EditableSettings& shown, const EditableSettings& settings) override;

 private:
  Bridge& bridge_;
  HidBackend& hid_;
};

}  // namespace larkspan
