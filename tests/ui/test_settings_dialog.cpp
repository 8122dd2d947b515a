// The settings dialog (its fields, its refusals, what it hands to the editor), the menu entry
// that opens it, and the window's own settings: start minimised and close to the tray.
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <vector>

#include "fake_settings_editor.h"
#include "gui_fixture.h"
#include "ui/settings_dialog.h"

namespace larkspan::testing {
namespace {

// Gives each test a fake editor in place of the settings file. Tests set up editor->file or its
// failure flags, open a dialog on it, then compare editor->applied, what was saved, with told,
// what the dialog reported to its callback.
class SettingsDialogTest : public GuiFixture {
 protected:
  // The file starts on the unit BB3F, so choosing BB37 in a test is a visible change.
  SettingsDialogTest() { editor->file.product_id = 0xBB3F; }

  // The callback captures this and writes to told, so a dialog must not outlive the fixture. The
  // tests hold it in a local pointer, which is destroyed first.
  std::unique_ptr<SettingsDialog> dialog(bool tray = true) {
    auto made =
        std::make_unique<SettingsDialog>(*editor, tray, [this](const EditableSettings& s) { told.push_back(s); });
    made->show();
    return made;
  }
  // Finds a child by both widget type and object name, so renaming a field in the dialog breaks
  // these tests. EXPECT is used because a fatal ASSERT needs a function returning void.
  template <typename Widget>
  static Widget* field(const QDialog& dialog, const char* name) {
    auto* widget = dialog.findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  // Sets the text directly instead of sending key presses, so that even "ten" in the port field
  // reaches the check made on accept().
  static void type(const QDialog& dialog, const char* name, const char* text) {
    field<QLineEdit>(dialog, name)->setText(QString::fromUtf8(text));
  }

  // Initialised before the constructor body, which already writes to its file. It is shared
  // because one test also hands it to the window, and the test still reads it afterwards.
  std::shared_ptr<FakeSettingsEditor> editor = std::make_shared<FakeSettingsEditor>();
  // Settings received through the dialog's callback, in order. It stays empty when input is
  // refused or saving fails.
  std::vector<EditableSettings> told;
};

TEST_F(SettingsDialogTest, ShowsTheFileAndTheUnitsPresentWithTheOneInUseChosen) {
  editor->file.host = "192.168.1.20";
  editor->file.serial = "FO-1";
  editor->file.reconnect = true;
  const auto d = dialog();
  EXPECT_EQ(field<QLineEdit>(*d, "host")->text(), QStringLiteral("192.168.1.20"));
  // The port is not set by this test: 10747 comes from the fake's defaults, as do the link_state
  // and start_minimised values below.
  EXPECT_EQ(field<QLineEdit>(*d, "port")->text(), QStringLiteral("10747"));
  EXPECT_EQ(field<QLineEdit>(*d, "product_id")->text(), QStringLiteral("BB3F"));
  EXPECT_EQ(field<QLineEdit>(*d, "serial")->text(), QStringLiteral("FO-1"));
  EXPECT_TRUE(field<QCheckBox>(*d, "reconnect")->isChecked());
  EXPECT_TRUE(field<QCheckBox>(*d, "link_state")->isChecked());
  EXPECT_FALSE(field<QCheckBox>(*d, "start_minimised")->isChecked());
  auto* units = field<QComboBox>(*d, "unit");
  ASSERT_EQ(units->count(), 3);
  EXPECT_EQ(units->itemText(1), QStringLiteral("PID=BB37 (PFP7 CPT)"));
  EXPECT_EQ(units->itemText(2), QStringLiteral("PID=BB3F (PFP7 FO) SERIAL=FO-1"));
  EXPECT_EQ(units->currentIndex(), 2);

  // Choosing another unit fills in its ids; OK applies them with the rest unchanged.
  units->setCurrentIndex(1);
  EXPECT_EQ(field<QLineEdit>(*d, "product_id")->text(), QStringLiteral("BB37"));
  // Entry 1 lists no serial, so choosing it must clear "FO-1". Otherwise the old unit's serial
  // would be saved with the new product id.
  EXPECT_EQ(field<QLineEdit>(*d, "serial")->text(), QString());
  d->accept();
  // Must be fatal, since front() on an empty vector is undefined.
  ASSERT_EQ(editor->applied.size(), 1u);
  const EditableSettings& applied = editor->applied.front();
  EXPECT_EQ(applied.product_id, 0xBB37);
  EXPECT_EQ(applied.serial, "");
  EXPECT_EQ(applied.host, "192.168.1.20");
  EXPECT_EQ(told, editor->applied);
  EXPECT_EQ(d->result(), QDialog::Accepted);
}

// Each case opens a fresh dialog on the same editor, so applied and told must stay empty through
// the whole loop. The cases cover a number above 65535, text that is no number, a letter outside
// hexadecimal, and a host of blanks only, which counts as missing.
TEST_F(SettingsDialogTest, RefusesInvalidInputInTheDialogAndAppliesNothing) {
  struct Case {
    const char* field;
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"port", "70000", "The port must be a whole number from 1 to 65535, not '70000'."},
      {"port", "ten", "The port must be a whole number from 1 to 65535, not 'ten'."},
      {"product_id", "BBZZ", "The product id must be hexadecimal from 1 to FFFF, such as BB37, not 'BBZZ'."},
      {"host", " ", "Enter the simulator's address or host name."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto d = dialog();
    type(*d, c.field, c.text);
    d->accept();
    EXPECT_EQ(d->error_text(), QString::fromUtf8(c.reason));
    EXPECT_TRUE(d->isVisible());
    // A refusal has to return before QDialog::accept(), which would hide the dialog and set the
    // result to Accepted.
    EXPECT_NE(d->result(), QDialog::Accepted);
    EXPECT_TRUE(editor->applied.empty());
    EXPECT_TRUE(told.empty());
  }
}

// OK hands the editor what the dialog showed along with what it holds now: a change of the
// file while the dialog is open is not taken for the user's, and the keys that were shown as
// defaults for unreadable values go along.
TEST_F(SettingsDialogTest, OkHandsOverWhatTheDialogShowed) {
  editor->file.unreadable = {"port"};
  const EditableSettings shown = editor->file;
  const auto d = dialog();
  editor->file.link_state = false;  // edited in the file meanwhile
  type(*d, "host", "psx");
  d->accept();
  ASSERT_EQ(editor->shown_with.size(), 1u);
  EXPECT_EQ(editor->shown_with.front(), shown);
  EXPECT_EQ(editor->applied.front().host, "psx");
  EXPECT_TRUE(editor->applied.front().link_state);
}

TEST_F(SettingsDialogTest, AFileThatCannotBeWrittenOrReadKeepsTheDialogOpenWithTheReason) {
  editor->unwritable = true;
  auto d = dialog();
  // A valid port, so the input checks pass and the error can only come from saving. The callback
  // must then stay silent, or the window would use settings the file does not hold.
  type(*d, "port", "10748");
  d->accept();
  EXPECT_TRUE(d->error_text().startsWith(QStringLiteral("The settings could not be saved: ")));
  EXPECT_TRUE(d->error_text().contains(QStringLiteral("permission denied")));
  EXPECT_TRUE(d->isVisible());
  EXPECT_TRUE(told.empty());

  // Set before the next dialog is made, because the read error has to show on opening, without
  // accept(). With OK disabled, nothing can be saved over a file that could not be read.
  editor->unreadable = true;
  d = dialog();
  EXPECT_TRUE(d->error_text().contains(QStringLiteral("line 3 is not a key")));
  const auto* ok = d->findChild<QDialogButtonBox*>();
  ASSERT_NE(ok, nullptr);
  EXPECT_FALSE(ok->button(QDialogButtonBox::Ok)->isEnabled());
}

TEST_F(SettingsDialogTest, CloseToTheTrayCannotBeChosenWithoutATray) {
  editor->file.close_to_tray = true;
  // Passing false means no tray. The check box is disabled but must still carry the file's value:
  // saving false for a disabled box would lose the choice.
  const auto d = dialog(false);
  auto* close_to_tray = field<QCheckBox>(*d, "close_to_tray");
  EXPECT_FALSE(close_to_tray->isEnabled());
  d->accept();  // kept as the file has it, for a desktop with a tray
  ASSERT_EQ(editor->applied.size(), 1u);
  EXPECT_TRUE(editor->applied.front().close_to_tray);
}

TEST_F(SettingsDialogTest, TheMenuEntryOpensOneDialogWhoseOkSetsTheWindowsOwnSettings) {
  gui->set_settings_editor(editor);
  // Needed before the dialog opens, as without a tray its close_to_tray box is disabled.
  gui->set_tray_available(true);
  show();
  gui->_draw();
  open_menu();
  // A fixed point in the window, so adding or moving menu entries means changing it.
  click(QPoint(300, 147));  // Settings…
  ASSERT_NE(gui->settings_dialog(), nullptr);
  SettingsDialog* opened = gui->settings_dialog();
  gui->_open_settings();  // a second time: the same dialog
  EXPECT_EQ(gui->settings_dialog(), opened);

  EXPECT_FALSE(gui->close_to_tray());
  field<QCheckBox>(*opened, "close_to_tray")->setChecked(true);
  opened->accept();
  EXPECT_TRUE(gui->close_to_tray());
  // The window lets go of the dialog only once events are processed, hence the wait of up to 2
  // seconds. The pointer opened must not be used after this.
  EXPECT_TRUE(QTest::qWaitFor([&] { return gui->settings_dialog() == nullptr; }, 2000));
}

// ---- Start minimised and the tray -------------------------------------------------------

TEST_F(SettingsDialogTest, StartMinimisedGoesToTheTrayOrElseTheTaskBar) {
  struct Case {
    const char* name;
    bool start_minimised;
    bool tray;
    bool visible;
    bool minimised;
  };
  const Case cases[] = {
      {"normal start", false, true, true, false},
      {"minimised, with a tray", true, true, false, false},
      {"minimised, no tray", true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeGui window(shutdown, runtime, [] { return std::string("PFP7 CPT"); });
    // The tray and the settings come before show_at_start(), which chooses between a normal
    // window, a hidden one and a minimised one from both.
    window.set_tray_available(c.tray);
    window.set_window_settings(c.start_minimised, false);
    window.show_at_start();
    QCoreApplication::processEvents();
    EXPECT_EQ(window.isVisible(), c.visible);
    EXPECT_EQ(window.isMinimized(), c.minimised);
    EXPECT_EQ(window.tray_icon() != nullptr, c.tray);
    if (c.tray) {
      // A click on the tray icon brings the window back.
      emit window.tray_icon()->activated(QSystemTrayIcon::Trigger);
      EXPECT_TRUE(window.isVisible());
      EXPECT_FALSE(window.isMinimized());
    }
  }
}

TEST_F(SettingsDialogTest, TheCloseBoxHidesInTheTrayOnlyWhenSetAndThereIsATray) {
  gui->set_tray_available(true);
  // The arguments are start minimised, then close to the tray.
  gui->set_window_settings(false, true);
  show();
  gui->close();
  EXPECT_FALSE(gui->isVisible());
  EXPECT_FALSE(gui->stopping());
  EXPECT_FALSE(shutdown.is_set());

  // The tray's menu: Show, then Quit, which asks the bridge to stop as the Quit button does.
  QMenu* menu = gui->tray_icon()->contextMenu();
  // The size and pointer checks are fatal because the actions are indexed below.
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Show"));
  EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Quit"));
  menu->actions()[0]->trigger();
  EXPECT_TRUE(gui->isVisible());
  menu->actions()[1]->trigger();
  EXPECT_TRUE(gui->stopping());
  EXPECT_TRUE(shutdown.is_set());
}

TEST_F(SettingsDialogTest, WithoutATrayOrTheSettingTheCloseBoxQuitsAsBefore) {
  for (const bool tray : {false, true}) {
    SCOPED_TRACE(tray);
    // A separate event for each round, since closing the window sets it and the second round must
    // begin with it unset.
    Event stop;
    BridgeGui window(stop, runtime, [] { return std::string("PFP7 CPT"); });
    window.set_tray_available(tray);
    // Each round lacks exactly one of the two conditions: first the setting without a tray, then a
    // tray without the setting. Either gap alone must make the close box quit.
    window.set_window_settings(false, !tray);  // close to the tray set only where there is none
    window.show();
    window.close();
    EXPECT_TRUE(window.stopping());
    EXPECT_TRUE(stop.is_set());
    EXPECT_TRUE(window.isVisible());  // until the bridge has ended
  }
}

}  // namespace
}  // namespace larkspan::testing
