// Running without a unit (NO_UNIT = yes or --no-unit): the PSX link starts for the chosen CDU
// against the stand-in, and its pages reach the screen view alone; without either, a missing
// unit still ends the bridge without a link. New settings from the window end such a run and
// start it again. With RECONNECT = yes the link runs without the unit until the unit comes.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "bridge/settings_editor.h"
#include "bridge_rig.h"
#include "cdu/screen_encoding.h"
#include "core/app_info.h"
#include "core/bridge_state.h"
#include "os/ini_file.h"
#include "support/log_recorder.h"
#include "support/wait.h"

namespace larkspan::testing {
namespace {

const std::string RUNNING_WITHOUT =
    "[RUN] Running without a CDU: the PSX link for CDU L starts, its page shows in the window's screen view "
    "(menu: CDU screen).";

// A whole bridge whose unit is missing or may not be opened.
struct WithoutUnitCase {
  const char* name;
  const char* settings;
  bool no_unit_option;
  bool unit_present;  // present, but the system refuses this user
};

void PrintTo(const WithoutUnitCase& c, std::ostream* out) { *out << c.name; }

class WithoutUnitTest : public ::testing::TestWithParam<WithoutUnitCase> {
 protected:
  void SetUp() override {
    rig = std::make_unique<BridgeRig>(GetParam().settings);
    rig->no_unit = GetParam().no_unit_option;
    if (GetParam().unit_present) {
#if defined(__linux__)
      rig->backend.deny_access = UnitAccessDenied("/dev/hidraw3", "plugdev");
#else
      GTEST_SKIP() << "only Linux refuses a unit for want of permission";
#endif
    } else {
      rig->backend.present = false;
    }
  }

  LogRecorder logs;
  std::unique_ptr<BridgeRig> rig;
};

TEST_P(WithoutUnitTest, TheLinkRunsAndItsPagesReachTheScreenViewOnly) {
  rig->start();
  ASSERT_TRUE(rig->psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0));
  EXPECT_TRUE(logs.contains(RUNNING_WITHOUT));
  // The not-found or no-permission lines come first, as without the setting.
  EXPECT_TRUE(logs.contains(GetParam().unit_present ? "[ERROR] No permission to open the CDU: /dev/hidraw3."
                                                    : "[ERROR] WINCTRL CDU not found."));
  ASSERT_TRUE(eventually([&] { return rig->link() != nullptr; }, 5.0));
  EXPECT_EQ(rig->bridge.status_lights().unit, UnitLight::Absent);
  EXPECT_EQ(rig->bridge.status_lights().unit_reason, "running without a CDU (--no-unit or NO_UNIT)");

  // The simulator's page of CDU L, with its colors.
  std::vector<std::string> lines;
  std::vector<std::string> colors;
  std::string text;
  for (int row = 0; row < 14; ++row) {
    lines.push_back("PAGE ROW " + std::to_string(row) + (row % 2 ? " small" : " large"));
    colors.push_back(std::string(24, "wgcmra"[row % 6]));
    text += "Qs" + std::to_string(62 + row) + "=" + lines.back() + "\n";
    text += "Qs" + std::to_string(500 + row) + "=" + colors.back() + "\n";
  }
  ASSERT_TRUE(rig->psx.send(text));
  const std::vector<DisplayCell> expected = lines_to_display_cells(lines, colors, 'w');
  EXPECT_TRUE(eventually([&] { return rig->page.cells() == expected; }, 5.0));

  // The window's CDU buttons still choose the CDU; the link redraws that CDU's page.
  const auto before = rig->page.revision();
  ASSERT_TRUE(rig->link()->set_active_cdu("C"));
  EXPECT_TRUE(eventually([&] { return rig->page.revision() > before; }, 5.0));

  rig->stop();
  EXPECT_TRUE(logs.contains("[END]"));
  EXPECT_EQ(rig->page.cells(), make_blank_display()) << "blanked at shutdown";
  EXPECT_EQ(ini_lookup(parse_ini(read_file(rig->settings_file()), rig->settings_file()), "FMC", "ACTIVE_CDU", ""), "C");
  // Nothing was written to a unit.
  EXPECT_TRUE(rig->backend.unit->written().empty());
}

INSTANTIATE_TEST_SUITE_P(NoUnit, WithoutUnitTest,
                         ::testing::Values(WithoutUnitCase{"SettingAndNoUnit", "[FMC]\nNO_UNIT = yes\n", false, false},
                                           WithoutUnitCase{"OptionAndNoUnit", "", true, false},
                                           WithoutUnitCase{"OptionAndNoPermission", "", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WithoutUnitDefaultTest, AMissingUnitEndsTheBridgeWithoutALink) {
  LogRecorder logs;
  BridgeRig rig("[FMC]\nNO_UNIT = no\n");
  rig.backend.present = false;
  rig.start();
  rig.thread.join();  // the routine ends by itself

  EXPECT_TRUE(logs.contains("[ERROR] WINCTRL CDU not found."));
  EXPECT_FALSE(logs.contains(RUNNING_WITHOUT));
  EXPECT_EQ(rig.psx.connection_count(), 0);
  EXPECT_EQ(rig.page.revision(), 0u) << "no page drawn";
}

// The settings dialog's OK reaches a run without a unit as it reaches one with a unit: the run
// ends in order and starts again with the new settings (here a new port), still without a unit.
TEST(WithoutUnitRestartTest, NewSettingsStartTheRunAgain) {
  LogRecorder logs;
  BridgeRig rig("[FMC]\nNO_UNIT = yes\n");
  rig.backend.present = false;
  rig.serve = true;
  rig.start();
  ASSERT_TRUE(rig.psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0));

  PsxStandIn moved;
  BridgeSettingsEditor editor(rig.bridge, rig.backend);
  const EditableSettings shown = editor.current();
  EditableSettings settings = shown;
  settings.port = moved.port();
  editor.apply(shown, settings);

  ASSERT_TRUE(moved.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0)) << "the run without a unit never ended";
  EXPECT_TRUE(eventually([&] { return !rig.psx.connected(); }, 5.0));
  EXPECT_TRUE(logs.contains("[CONFIG] Starting again with the new settings"));
  const auto messages = logs.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), RUNNING_WITHOUT), 2);
  EXPECT_TRUE(rig.bridge.thread_state().alive());
  rig.stop();
  EXPECT_TRUE(logs.contains("[END]"));
  EXPECT_TRUE(rig.backend.unit->written().empty());
}

// With RECONNECT = yes the bridge keeps looking for the unit while the link runs without it;
// when the unit comes, that link ends, the unit gets its own start-up and a link of its own.
TEST(WithoutUnitReconnectTest, TheLinkRunsUntilTheUnitComesAndThenWithIt) {
  LogRecorder logs;
  BridgeRig rig("[FMC]\nRECONNECT = yes\nNO_UNIT = yes\n");
  rig.backend.present = false;
  rig.start();
  ASSERT_TRUE(rig.psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0));
  EXPECT_TRUE(logs.contains(RUNNING_WITHOUT));
  EXPECT_TRUE(logs.contains("[ERROR] WINCTRL CDU not found."));
  EXPECT_EQ(rig.bridge.unit_state(), UnitState::Waiting);

  auto page = [](const std::string& title) {
    std::string text;
    for (int row = 0; row < 14; ++row) text += "Qs" + std::to_string(62 + row) + "=" + title + "\n";
    return text;
  };
  ASSERT_TRUE(rig.psx.send(page("WITHOUT THE UNIT")));
  EXPECT_TRUE(eventually(
      [&] {
        return rig.page.cells() ==
               lines_to_display_cells(std::vector<std::string>(14, "WITHOUT THE UNIT"), std::nullopt, 'w');
      },
      5.0));
  EXPECT_TRUE(rig.backend.unit->written().empty());

  rig.backend.present = true;
  ASSERT_TRUE(rig.psx.wait_for_connections(2, 10.0)) << "the unit's own link never connected";
  ASSERT_TRUE(eventually([&] { return rig.bridge.unit_state() == UnitState::Running; }, 10.0));
  EXPECT_TRUE(logs.contains("[RUN] CDU found: the PSX link starts again with it."));
  // The unit shows the simulator's pages, and the view follows the unit.
  ASSERT_TRUE(rig.psx.send(page("WITH THE UNIT")));
  EXPECT_TRUE(eventually([&] { return rig.display.row_text(0).rfind("WITH THE UNIT", 0) == 0; }, 5.0));
  EXPECT_TRUE(eventually(
      [&] {
        return rig.page.cells() ==
               lines_to_display_cells(std::vector<std::string>(14, "WITH THE UNIT"), std::nullopt, 'w');
      },
      5.0));

  rig.stop();
  EXPECT_TRUE(logs.contains("[END]"));
  const auto messages = logs.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), RUNNING_WITHOUT), 1);
}

// Quit while the link runs without the unit (RECONNECT = yes): the same orderly end as with a
// unit, the view blanked and the active CDU saved.
TEST(WithoutUnitReconnectTest, QuitWhileWaitingEndsInOrder) {
  LogRecorder logs;
  BridgeRig rig("[FMC]\nRECONNECT = yes\n");
  rig.no_unit = true;
  rig.backend.present = false;
  rig.start();
  ASSERT_TRUE(rig.psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0));
  ASSERT_TRUE(eventually([&] { return rig.link() != nullptr; }, 5.0));
  ASSERT_TRUE(rig.link()->set_active_cdu("R"));
  rig.stop();
  EXPECT_TRUE(logs.contains("[END]"));
  EXPECT_EQ(rig.page.cells(), make_blank_display()) << "blanked at shutdown";
  EXPECT_EQ(ini_lookup(parse_ini(read_file(rig.settings_file()), rig.settings_file()), "FMC", "ACTIVE_CDU", ""), "R");
  EXPECT_TRUE(rig.backend.unit->written().empty());
}

}  // namespace
}  // namespace larkspan::testing
