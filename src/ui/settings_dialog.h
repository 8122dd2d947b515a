#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <vector>

#include "core/editable_settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace larkspan {

// The settings dialog: the simulator's host and port, the unit (one of the vendor's units
// present, or a product id and serial typed in), RECONNECT, the link-state row, start
// minimised and close to the tray. OK checks the fields and refuses what is not valid with
// its reason in the dialog; valid settings go to the editor, which writes the keys the user
// changed from what the dialog showed and applies them, and the dialog closes. A failure to
// write keeps it open with the reason. The fields' object names: "host", "port", "unit",
// "product_id", "serial", "reconnect", "link_state", "start_minimised", "close_to_tray"; the
// reason: "error".
class SettingsDialog final : public QDialog {
  Q_OBJECT

 public:
  // Fills the fields from `editor` (the file's settings and the units present). Without a
  // tray, close to the tray cannot be chosen. `on_applied` is told the settings once applied.
  SettingsDialog(SettingsEditor& editor, bool tray_available, std::function<void(const EditableSettings&)> on_applied,
                 QWidget* parent = nullptr);

  // What the fields hold now.
  SettingsInput input() const;
  // The reason shown for a refusal or a failure; empty when none.
  QString error_text() const;
  // The units listed, in the order of the unit list after its first entry.
  const std::vector<UnitPresent>& units() const { return units_; }

  // OK: checks, applies and closes; stays open with the reason when refused or failed.
  void accept() override;

 private:
  void fill(const SettingsInput& input);
  void choose_unit(int index);
  void show_error(const QString& text);

  SettingsEditor& editor_;
  std::function<void(const EditableSettings&)> on_applied_;
  // The settings as the fields were filled: OK writes what the user changed from these.
  EditableSettings shown_;
  std::vector<UnitPresent> units_;
  QLineEdit* host_;
  QLineEdit* port_;
  QComboBox* unit_;
  QLineEdit* product_id_;
  QLineEdit* serial_;
  QCheckBox* reconnect_;
  QCheckBox* link_state_;
  QCheckBox* start_minimised_;
  QCheckBox* close_to_tray_;
  QLabel* error_;
};

}  // namespace larkspan
