/*
 * Builds the form, fills it from the editor and on OK sends the result back through it. The
 * constructor reads the settings and the units present, and either read may throw without keeping
 * the dialog from opening. Field values travel as one SettingsInput: fill() writes it to the
 * widgets and input() reads it back, so picking a unit can change two fields and keep unsaved
 * edits in the rest. accept() checks that input, hands the editor both the settings first shown
 * and the new ones, and closes only after success.
 */
#include "ui/settings_dialog.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "core/error.h"
#include "core/text.h"

namespace larkspan {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
std::string text_of(const QLineEdit* field) { return field->text().toStdString(); }

// Passes the widget through, so one can be created and named within a member initialiser.
template <typename Widget>
Widget* named(Widget* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

}  // namespace

SettingsDialog::SettingsDialog(SettingsEditor& editor, bool tray_available,
                               std::function<void(const EditableSettings&)> on_applied, QWidget* parent)
    : QDialog(parent),
      editor_(editor),
      on_applied_(std::move(on_applied)),
      host_(named(new QLineEdit(this), "host")),
      port_(named(new QLineEdit(this), "port")),
      unit_(named(new QComboBox(this), "unit")),
      product_id_(named(new QLineEdit(this), "product_id")),
      serial_(named(new QLineEdit(this), "serial")),
      reconnect_(named(new QCheckBox(QStringLiteral("Wait for the unit and take it back after an unplug"), this),
                       "reconnect")),
      link_state_(
          named(new QCheckBox(QStringLiteral("Show the link state on the unit's bottom row"), this), "link_state")),
      start_minimised_(named(new QCheckBox(QStringLiteral("Start minimised"), this), "start_minimised")),
      close_to_tray_(named(new QCheckBox(QStringLiteral("Close the window to the tray"), this), "close_to_tray")),
      error_(named(new QLabel(this), "error")) {
  setWindowTitle(QStringLiteral("Settings"));
  host_->setPlaceholderText(QStringLiteral("127.0.0.1"));
  port_->setPlaceholderText(QStringLiteral("10747"));
  product_id_->setPlaceholderText(QStringLiteral("BB37"));
  serial_->setPlaceholderText(QStringLiteral("any"));
  reconnect_->setToolTip(QStringLiteral("RECONNECT: without it, a missing or unplugged unit ends the bridge"));
  link_state_->setToolTip(QStringLiteral("LINK_STATE: WAITING FOR PSX or PSX LINK LOST while there is no connection"));
  if (!tray_available) {
    close_to_tray_->setEnabled(false);
    close_to_tray_->setToolTip(QStringLiteral("This desktop has no tray"));
  }
  error_->setWordWrap(true);
  // A palette, not a style sheet: the Windows build of Qt leaves style sheets out.
  QPalette error_palette = error_->palette();
  error_palette.setColor(QPalette::WindowText, QColor(0xC0, 0x39, 0x2B));
  error_->setPalette(error_palette);
  error_->hide();

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Simulator host"), host_);
  form->addRow(QStringLiteral("Simulator port"), port_);
  form->addRow(QStringLiteral("Unit"), unit_);
  form->addRow(QStringLiteral("Product id (hex)"), product_id_);
  form->addRow(QStringLiteral("Serial"), serial_);
  form->addRow(QString(), reconnect_);
  form->addRow(QString(), link_state_);
  form->addRow(QString(), start_minimised_);
  form->addRow(QString(), close_to_tray_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(error_);
  layout->addWidget(buttons);

  // A reference, so what is read here stays in shown_ for accept() to pass to the editor. If the
  // read throws, the fields are filled from shown_ as it was constructed.
  EditableSettings& current = shown_;
  try {
    current = editor_.current();
  } catch (const std::exception& error) {
    // Settings that cannot be read cannot be updated in place either: say why, offer no OK.
    show_error(qs("The settings file cannot be read: " + describe_error(error)));
    buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
  }
  QString units_note;
  try {
    // A failed listing leaves units_ empty and costs only the choice from the list; the product id
    // and serial can still be typed.
    units_ = editor_.units_present();
  } catch (const std::exception& error) {
    units_note = qs("The units present cannot be listed: " + describe_error(error));
  }
  if (units_note.isEmpty()) {
    units_note =
        units_.empty() ? QStringLiteral("No WINCTRL unit is present") : QStringLiteral("Choose a unit present");
  }
  // The note takes entry 0, so units_[i] is entry i + 1 and a chosen of 0 means no match.
  unit_->addItem(units_note);
  int chosen = 0;
  for (std::size_t i = 0; i < units_.size(); ++i) {
    const UnitPresent& unit = units_[i];
    unit_->addItem(qs(unit_present_text(unit)));
    // An empty saved serial accepts any unit with the right product id, and the first match wins:
    // with two such units at i = 0 and 1, chosen becomes 1 and the second is passed over.
    const bool same_serial = current.serial.empty() || current.serial == unit.serial;
    if (chosen == 0 && unit.product_id == current.product_id && same_serial) chosen = static_cast<int>(i) + 1;
  }
  fill(settings_input_of(current));
  unit_->setCurrentIndex(chosen);
  // Connected only after the index is set. Otherwise preselecting a unit would run choose_unit()
  // and put its serial into a field that was left empty to accept any unit.
  connect(unit_, &QComboBox::currentIndexChanged, this, &SettingsDialog::choose_unit);
}

void SettingsDialog::fill(const SettingsInput& input) {
  host_->setText(qs(input.host));
  port_->setText(qs(input.port));
  product_id_->setText(qs(input.product_id));
  serial_->setText(qs(input.serial));
  reconnect_->setChecked(input.reconnect);
  link_state_->setChecked(input.link_state);
  start_minimised_->setChecked(input.start_minimised);
  close_to_tray_->setChecked(input.close_to_tray);
}

void SettingsDialog::choose_unit(int index) {
  // Entry 0 is the note and Qt reports -1 for no selection; neither changes the fields. Entry 2,
  // say, picks units_[1].
  if (index < 1 || static_cast<std::size_t>(index) > units_.size()) return;
  const UnitPresent& unit = units_[static_cast<std::size_t>(index) - 1];
  SettingsInput chosen = input();
  chosen.product_id = hex_upper(static_cast<unsigned long long>(unit.product_id), 4);
  chosen.serial = unit.serial;
  fill(chosen);
}

SettingsInput SettingsDialog::input() const {
  // The values go in by position, four texts then four flags, so their order must match
  // SettingsInput; two swapped flags would still compile.
  return SettingsInput{
      text_of(host_),          text_of(port_),           text_of(product_id_),          text_of(serial_),
      reconnect_->isChecked(), link_state_->isChecked(), start_minimised_->isChecked(), close_to_tray_->isChecked()};
}

// isHidden() tells of the label itself, whereas isVisible() would also be false while the dialog
// is not shown.
QString SettingsDialog::error_text() const { return error_->isHidden() ? QString() : error_->text(); }

void SettingsDialog::show_error(const QString& text) {
  error_->setText(text);
  error_->setVisible(!text.isEmpty());
}

void SettingsDialog::accept() {
  const SettingsCheck check = check_settings_input(input());
  if (!check.settings) {
    show_error(qs(check.error));
    return;
  }
  try {
    // If this throws, neither on_applied_ nor the closing is reached, and the typed values stay
    // for another try.
    editor_.apply(shown_, *check.settings);
  } catch (const std::exception& error) {
    show_error(qs("The settings could not be saved: " + describe_error(error)));
    return;
  }
  show_error(QString());
  if (on_applied_) on_applied_(*check.settings);
  QDialog::accept();
}

}  // namespace larkspan
