// New settings from the window's dialog applied to a running bridge: written into its settings
// file in place, then the bridge ends in order and starts again with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bridge/settings_editor.h"
#include "bridge_rig.h"
#include "os/file_locations.h"
#include "support/log_recorder.h"
#include "support/wait.h"

namespace larkspan::testing {
namespace {

// Two units of the vendor on one machine: the rig's own (the captain's, by default) and
// another one at a path of its own. Made before the rig, so that it outlives the rig's bridge.
class TwoUnits final : public HidBackend {
 public:
  explicit TwoUnits(VirtualHidBackend& second) : second_(second) {}
  std::vector<HidDeviceInfo> enumerate(long long vendor_id, long long product_id) override {
    std::vector<HidDeviceInfo> records = first->enumerate(vendor_id, product_id);
    for (HidDeviceInfo& record : second_.enumerate(vendor_id, product_id)) records.push_back(record);
    return records;
  }
  std::shared_ptr<HidDevice> open(const std::string& path) override {
    return path == second_.records.front().path ? second_.open(path) : first->open(path);
  }

  VirtualHidBackend* first = nullptr;

 private:
  VirtualHidBackend& second_;
};

TEST(SettingsApplyTest, ANewPortReconnectsTheLinkAndTheFileKeepsItsOtherLines) {
  LogRecorder logs;
  BridgeRig rig("# the simulator machine\nhost = 127.0.0.1\n\n[FMC]\nFUTURE_KEY = kept\n");
  rig.serve = true;
  rig.start();
  ASSERT_TRUE(rig.psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0));
  const std::uint16_t old_port = rig.psx.port();

  PsxStandIn moved;
  BridgeSettingsEditor editor(rig.bridge, rig.backend);
  const EditableSettings shown = editor.current();
  EditableSettings settings = shown;
  EXPECT_EQ(settings.port, old_port);
  settings.port = moved.port();
  editor.apply(shown, settings);

  ASSERT_TRUE(moved.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0));
  EXPECT_EQ(read_file(rig.settings_file()),
            native_line_ends("[PSX]\nport = " + std::to_string(moved.port()) +
                             "\n# the simulator machine\nhost = 127.0.0.1\n\n[FMC]\nFUTURE_KEY = kept\n"
                             // saved by the bridge as it ended for the restart
                             "ACTIVE_CDU = L\nBRIGHTNESS = 16\n"));
  EXPECT_TRUE(eventually([&] { return !rig.psx.connected(); }, 5.0));
  EXPECT_EQ(rig.psx.connection_count(), 1);
  EXPECT_TRUE(rig.bridge.thread_state().alive());
  EXPECT_TRUE(logs.contains("[CONFIG] Settings saved: port = " + std::to_string(moved.port())));
  EXPECT_TRUE(logs.contains("[CONFIG] Starting again with the new settings"));

  // The unit's keys reach the simulator at its new address, through the link handed over anew.
  rig.press({4, 6});
  EXPECT_TRUE(moved.wait_for_line("Qh401=2", 5.0));
  EXPECT_NE(rig.link(), nullptr);
  rig.stop();
  EXPECT_TRUE(logs.contains("[END]"));
}

TEST(SettingsApplyTest, AnotherUnitReplacesTheOneInUse) {
  LogRecorder logs;
  VirtualHidBackend first_officer;
  first_officer.product_id = 0xBB3F;
  first_officer.records.front().path = "virtual://cdu-fo";
  first_officer.records.front().serial_number = "FO-1";
  VirtualDisplay fo_display;
  fo_display.attach(*first_officer.unit);
  TwoUnits both(first_officer);
  BridgeRig rig;
  both.first = &rig.backend;
  rig.hid = &both;
  rig.serve = true;
  rig.start();
  ASSERT_TRUE(rig.psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0));

  BridgeSettingsEditor editor(rig.bridge, both);
  const std::vector<UnitPresent> units = editor.units_present();
  ASSERT_EQ(units, (std::vector<UnitPresent>{{0xBB37, ""}, {0xBB3F, "FO-1"}}));
  const EditableSettings shown = editor.current();
  EditableSettings settings = shown;
  settings.product_id = units[1].product_id;
  settings.serial = units[1].serial;
  editor.apply(shown, settings);

  ASSERT_TRUE(rig.psx.wait_for_line("clientName=Larkspan - PFP7 FO", 10.0));
  EXPECT_EQ(rig.bridge.device_label(), "PFP7 FO");
  // The captain's unit was let go, the first officer's started: fonts, set-up, welcome screen.
  EXPECT_TRUE(rig.backend.unit->closed());
  EXPECT_FALSE(first_officer.unit->closed());
  EXPECT_TRUE(
      eventually([&] { return fo_display.font_head(1).has_value() && fo_display.font_head(2).has_value(); }, 5.0));
  const std::string file = read_file(rig.settings_file());
  EXPECT_NE(file.find("PID = BB3F"), std::string::npos) << file;
  EXPECT_NE(file.find("SERIAL = FO-1"), std::string::npos) << file;

  // Keys now come from the new unit; the old one is not read any more.
  first_officer.unit->push_input(BridgeRig::keys_down({{4, 6}}));
  first_officer.unit->push_input(BridgeRig::keys_down({{4, 6}}));
  first_officer.unit->push_input(BridgeRig::keys_down({}));
  EXPECT_TRUE(rig.psx.wait_for_line("Qh401=2", 5.0));
  ASSERT_TRUE(rig.psx.send("Qs62=FO PAGE\n"));
  EXPECT_TRUE(eventually([&] { return fo_display.row_text(0) == "FO PAGE" + std::string(17, ' '); }, 5.0));
}

TEST(SettingsApplyTest, ABridgeThatFoundNoUnitStartsWithTheUnitChosen) {
  LogRecorder logs;
  BridgeRig rig("\n[FMC]\nPID = BB40\n");
  rig.serve = true;
  rig.start();
  ASSERT_TRUE(eventually([&] { return logs.contains("[ERROR] WINCTRL CDU not found."); }, 10.0));
  // Ended by itself: the window offers "Close", while the thread waits for new settings.
  ASSERT_TRUE(eventually([&] { return !rig.bridge.thread_state().alive(); }, 5.0));

  BridgeSettingsEditor editor(rig.bridge, rig.backend);
  const EditableSettings shown = editor.current();
  EditableSettings settings = shown;
  settings.product_id = 0xBB37;
  editor.apply(shown, settings);
  ASSERT_TRUE(rig.psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0));
  EXPECT_TRUE(rig.bridge.thread_state().alive());

  rig.stop();
}

TEST(SettingsApplyTest, UnchangedSettingsStartAnEndedBridgeAgain) {
  LogRecorder logs;
  BridgeRig rig;
  rig.backend.present = false;  // not plugged in yet
  rig.serve = true;
  rig.start();
  ASSERT_TRUE(eventually([&] { return !rig.bridge.thread_state().alive(); }, 10.0));
  rig.backend.present = true;  // plugged in: OK in the dialog without a change tries again
  BridgeSettingsEditor editor(rig.bridge, rig.backend);
  editor.apply(editor.current(), editor.current());
  EXPECT_TRUE(rig.psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0));
  const auto messages = logs.messages();
  EXPECT_TRUE(std::none_of(messages.begin(), messages.end(), [](const std::string& line) {
    return line.rfind("[CONFIG] Settings saved", 0) == 0;
  })) << "nothing changed, nothing written";
  rig.stop();
}

// OK writes what the user changed in the dialog, compared with what the dialog showed: a key
// edited by hand in the file while the dialog was open keeps that edit.
TEST(SettingsApplyTest, OkWritesOnlyWhatTheUserChangedInTheDialog) {
  LogRecorder logs;
  BridgeRig rig("\n[FMC]\nLINK_STATE = yes\n");
  rig.serve = true;
  rig.start();
  ASSERT_TRUE(rig.psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0));
  BridgeSettingsEditor editor(rig.bridge, rig.backend);
  const EditableSettings shown = editor.current();
  // Meanwhile, by hand in an editor:
  const std::string file = read_file(rig.settings_file());
  write_file(rig.settings_file(), file.substr(0, file.find("LINK_STATE")) + "LINK_STATE = no\n");

  PsxStandIn moved;
  EditableSettings settings = shown;
  settings.port = moved.port();
  editor.apply(shown, settings);
  ASSERT_TRUE(moved.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0));
  const std::string saved = read_file(rig.settings_file());
  EXPECT_NE(saved.find("LINK_STATE = no"), std::string::npos) << saved;
  EXPECT_NE(saved.find("port = " + std::to_string(moved.port())), std::string::npos) << saved;
  EXPECT_TRUE(logs.contains("[CONFIG] Settings saved: port = " + std::to_string(moved.port())));
}

// A value the file holds but the bridge cannot read stops it; the dialog shows the default in
// its place, and OK writes that default though the user left it as it was: the bridge then
// starts with it.
TEST(SettingsApplyTest, TheDefaultShownForAnUnreadableValueIsWritten) {
  LogRecorder logs;
  BridgeRig rig("\n[FMC]\nPID = nope\n");
  rig.serve = true;
  rig.start();
  ASSERT_TRUE(eventually([&] { return !rig.bridge.thread_state().alive(); }, 10.0));
  ASSERT_TRUE(logs.contains("[ERROR] ConfigError: " + path_utf8(rig.settings_file()) +
                            ": [FMC] PID is not a hexadecimal number: 'nope'"));

  BridgeSettingsEditor editor(rig.bridge, rig.backend);
  const EditableSettings shown = editor.current();
  EXPECT_EQ(shown.product_id, 0xBB37);
  // OK with the fields as shown: what the dialog hands over.
  const SettingsCheck unchanged = check_settings_input(settings_input_of(shown));
  ASSERT_TRUE(unchanged.settings.has_value());
  editor.apply(shown, *unchanged.settings);
  EXPECT_TRUE(logs.contains("[CONFIG] Settings saved: PID = BB37"));
  EXPECT_TRUE(rig.psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0));
}

// OK while the unit is unplugged with RECONNECT: the bridge starts again at once with its link,
// which does not wait for the unit; the unit, plugged back, gets its fonts and the current page.
TEST(SettingsApplyTest, OkWhileTheUnitIsUnpluggedStartsTheLinkAgainAtOnce) {
  LogRecorder logs;
  BridgeRig rig("\n[FMC]\nRECONNECT = yes\n");
  rig.serve = true;
  rig.start();
  ASSERT_TRUE(rig.psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0));
  rig.backend.unit->unplug();
  ASSERT_TRUE(eventually([&] { return rig.bridge.unit_state() == UnitState::Waiting; }, 5.0));

  BridgeSettingsEditor editor(rig.bridge, rig.backend);
  const EditableSettings shown = editor.current();
  EditableSettings settings = shown;
  settings.link_state = false;
  editor.apply(shown, settings);
  ASSERT_TRUE(rig.psx.wait_for_connections(2, 3.0)) << "the new link waits for the unit";
  EXPECT_TRUE(eventually([&] { return rig.bridge.status_lights().simulator == SimulatorLight::Connected; }, 3.0));
  EXPECT_TRUE(eventually([&] { return rig.bridge.unit_state() == UnitState::Waiting; }, 3.0));
  EXPECT_NE(rig.link(), nullptr);

  ASSERT_TRUE(rig.psx.send("Qs62=WHILE AWAY\n"));
  rig.backend.unit->plug_in();
  EXPECT_TRUE(eventually([&] { return rig.bridge.unit_state() == UnitState::Running; }, 5.0));
  EXPECT_TRUE(eventually([&] { return rig.display.row_text(0) == "WHILE AWAY" + std::string(14, ' '); }, 5.0));
  rig.press({4, 6});
  EXPECT_TRUE(rig.psx.wait_for_line("Qh401=2", 5.0));
  EXPECT_EQ(rig.psx.connection_count(), 2);
}

TEST(SettingsApplyTest, QuitWhileWaitingForNewSettingsEndsTheThread) {
  LogRecorder logs;
  BridgeRig rig("\n[FMC]\nPID = BB40\n");
  rig.serve = true;
  rig.start();
  ASSERT_TRUE(eventually([&] { return !rig.bridge.thread_state().alive(); }, 10.0));
  rig.stop();  // joins: would hang if the wait missed the quit
  BridgeSettingsEditor editor(rig.bridge, rig.backend);
  const EditableSettings shown = editor.current();
  EditableSettings settings = shown;
  settings.product_id = 0xBB37;
  editor.apply(shown, settings);  // written, but quit came first: nothing starts, and the log says so
  EXPECT_TRUE(
      logs.contains("[CONFIG] The bridge has ended for good: the new settings take effect when Larkspan starts again"));
  EXPECT_FALSE(rig.psx.wait_for_connections(1, 0.3));
  EXPECT_NE(read_file(rig.settings_file()).find("PID = BB37"), std::string::npos);
}

}  // namespace
}  // namespace larkspan::testing
