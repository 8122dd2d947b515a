// Two bridges in one process, each with its own virtual unit, PSX stand-in and settings file,
// as the program wires them: nothing of one reaches the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "bridge_rig.h"
#include "core/text.h"
#include "os/file_locations.h"
#include "support/log_recorder.h"
#include "support/scoped_environment.h"
#include "support/wait.h"

namespace larkspan::testing {
namespace {

const std::string IN_USE = "[HID] the CDU is in use by another Larkspan";

bool has_line(const PsxStandIn& psx, const std::string& text) {
  const auto lines = psx.line_texts();
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

std::ptrdiff_t count_of(const LogRecorder& logs, const std::string& line) {
  const auto messages = logs.messages();
  return std::count(messages.begin(), messages.end(), line);
}

std::string joined(const LogRecorder& logs) {
  std::string text;
  for (const auto& line : logs.messages()) text += line + "\n";
  return text;
}

// Every lights report (id 2) written to the unit carries the destination id after its id.
bool all_lights_reports_carry(const VirtualUnit& unit, DestId dest) {
  const auto written = unit.written();
  std::size_t lights_reports = 0;
  for (const auto& report : written) {
    if (report.empty() || report[0] != 0x02) continue;
    ++lights_reports;
    if (report.size() < 3 || report[1] != dest[0] || report[2] != dest[1]) return false;
  }
  return lights_reports > 0;
}

TEST(TwoBridgesTest, UnitsLinksAndSettingsFilesStayApart) {
  LogRecorder logs;  // the status log is one per process; both bridges write to it
  TempDir locks;     // the user's runtime folder, shared as by two runs
  BridgeRig first;
  BridgeRig second("[FMC]\nPID = 0xBB40\nDID = 4455\n");
  // The first officer's unit: another product id, so another device.
  second.backend.product_id = 0xBB40;
  second.backend.records.front().path = "virtual://cdu-fo";
  first.lock_folder = second.lock_folder = locks.path();
  first.start();
  second.start();
  ASSERT_TRUE(first.psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0));
  ASSERT_TRUE(second.psx.wait_for_line("clientName=Larkspan - PFP4 FO", 10.0));
  EXPECT_EQ(first.bridge.device_label(), "PFP7 CPT");
  EXPECT_EQ(second.bridge.device_label(), "PFP4 FO");

  // Keys: "2" on the first unit, "A" on the second; each reaches only its own simulator.
  first.press({4, 6});
  second.press({6, 1});
  ASSERT_TRUE(first.psx.wait_for_line("Qh401=2", 3.0));
  ASSERT_TRUE(second.psx.wait_for_line("Qh401=10", 3.0));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(has_line(first.psx, "Qh401=10"));
  EXPECT_FALSE(has_line(second.psx, "Qh401=2"));

  // Screens: each simulator's page shows only on its own unit.
  ASSERT_TRUE(first.psx.send("Qs62=FIRST PAGE\n"));
  ASSERT_TRUE(second.psx.send("Qs62=SECOND PAGE\n"));
  EXPECT_TRUE(eventually([&] { return first.display.row_text(0) == "FIRST PAGE" + std::string(14, ' '); }, 3.0));
  EXPECT_TRUE(eventually([&] { return second.display.row_text(0) == "SECOND PAGE" + std::string(13, ' '); }, 3.0));
  EXPECT_TRUE(all_lights_reports_carry(*first.backend.unit, DestId{0x33, 0xBB}));
  EXPECT_TRUE(all_lights_reports_carry(*second.backend.unit, DestId{0x44, 0x55}));

  // Runtime state and settings: a CDU switch on the second, an ATC key mode on the first.
  ASSERT_TRUE(second.psx.send("Qs75=CDU-C\n"));
  ASSERT_TRUE(first.psx.send("Qs75=CDU-ATC\n"));
  ASSERT_TRUE(eventually([&] { return second.bridge.runtime().get_active_cdu() == "C"; }, 3.0));
  ASSERT_TRUE(eventually([&] { return read_file(first.settings_file()).find("ATC_KEY") != std::string::npos; }, 3.0));
  EXPECT_EQ(first.bridge.runtime().get_active_cdu(), "L");
  EXPECT_EQ(first.bridge.runtime().get_cdu_atc_altn_user(), 0);
  EXPECT_EQ(second.bridge.runtime().get_cdu_atc_altn_user(), 1);

  // Stopping one leaves the other running.
  first.stop();
  EXPECT_FALSE(second.bridge.shutdown_request().is_set());
  ASSERT_TRUE(second.psx.send("Qs76=STILL HERE\n"));  // the center CDU's first line
  EXPECT_TRUE(eventually([&] { return second.display.row_text(0) == "STILL HERE" + std::string(14, ' '); }, 3.0));
  second.stop();

  // Keys the updater adds to a file may be written in lower case; the reader ignores case.
  const std::string first_ini = to_upper(read_file(first.settings_file()));
  const std::string second_ini = to_upper(read_file(second.settings_file()));
  EXPECT_NE(first_ini.find("ACTIVE_CDU = L"), std::string::npos) << first_ini;
  EXPECT_NE(first_ini.find("ATC_KEY = ATC"), std::string::npos) << first_ini;
  EXPECT_NE(second_ini.find("ACTIVE_CDU = C"), std::string::npos) << second_ini;
  EXPECT_EQ(second_ini.find("ATC_KEY"), std::string::npos) << second_ini;
  EXPECT_TRUE(first.errors.str().empty()) << first.errors.str();
  EXPECT_TRUE(second.errors.str().empty()) << second.errors.str();
  EXPECT_FALSE(logs.contains(IN_USE));
}

TEST(TwoBridgesTest, ASecondBridgeOnAHeldUnitFindsItInUseUntilTheFirstEnds) {
  LogRecorder logs;
  TempDir locks;
  BridgeRig first;
  first.lock_folder = locks.path();
  first.start();
  ASSERT_TRUE(first.psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0));

  // The same unit (same ids, same device path) for a second run on this machine.
  BridgeRig second;
  second.lock_folder = locks.path();
  second.start();
  second.thread.join();  // it ends by itself, as for a unit that is not there
  EXPECT_TRUE(logs.contains(IN_USE));
  EXPECT_FALSE(logs.contains("[ERROR] WINCTRL CDU not found."));
  EXPECT_TRUE(second.backend.opened_paths.empty());
  EXPECT_EQ(second.backend.unit->written_count(), 0u);
  EXPECT_EQ(second.psx.connection_count(), 0);
  EXPECT_TRUE(read_file(second.settings_file()).find("ACTIVE_CDU") == std::string::npos);

  // The first runs on untouched.
  EXPECT_FALSE(first.backend.unit->closed());
  first.press({4, 6});
  ASSERT_TRUE(first.psx.wait_for_line("Qh401=2", 3.0));

  // Once the first has ended, a new run takes the unit.
  first.stop();
  logs.clear();
  BridgeRig third;
  third.lock_folder = locks.path();
  third.start();
  ASSERT_TRUE(third.psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0));
  EXPECT_EQ(third.backend.opened(), std::vector<std::string>{"virtual://cdu"});
  EXPECT_FALSE(logs.contains(IN_USE));
}

#if defined(__linux__)
// A run started from the desktop (with XDG_RUNTIME_DIR) and one started from cron or ssh
// (without it) look for each other's locks in the same place: the second finds the unit in use.
TEST(TwoBridgesTest, RunsFromTwoEnvironmentsFindEachOthersLock) {
  TempDir home;
  std::filesystem::create_directories(home / "runtime");
  const ScopedEnvironment home_folder("HOME", home.path().string());
  const ScopedEnvironment state("XDG_STATE_HOME", std::nullopt);
  std::filesystem::path desktop_folder;
  std::filesystem::path cron_folder;
  {
    const ScopedEnvironment runtime("XDG_RUNTIME_DIR", (home / "runtime").string());
    desktop_folder = user_runtime_dir();
  }
  {
    const ScopedEnvironment runtime("XDG_RUNTIME_DIR", std::nullopt);
    cron_folder = user_runtime_dir();
  }

  LogRecorder logs;
  BridgeRig desktop;
  desktop.lock_folder = desktop_folder;
  desktop.start();
  ASSERT_TRUE(desktop.psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0));
  // The same unit (same ids, same device path), seen by the run from cron.
  BridgeRig cron;
  cron.lock_folder = cron_folder;
  cron.start();
  cron.thread.join();
  EXPECT_TRUE(logs.contains(IN_USE)) << joined(logs);
  EXPECT_TRUE(cron.backend.opened().empty());
  EXPECT_EQ(cron.psx.connection_count(), 0);
}
#endif

// With RECONNECT = yes a unit held by another run is waited for like a missing one, and taken
// once that run ends; a run's own lock never makes its unit look held after an unplug.
TEST(TwoBridgesTest, AReconnectingBridgeWaitsForAHeldUnitAndTakesItBackAfterAnUnplug) {
  LogRecorder logs;
  TempDir locks;
  BridgeRig first;
  first.lock_folder = locks.path();
  first.start();
  ASSERT_TRUE(first.psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0));

  BridgeRig second("[FMC]\nRECONNECT = yes\n");
  second.lock_folder = locks.path();
  second.start();
  const std::string waiting = "[HID] waiting for the CDU (VID=4098 PID=BB37)";
  ASSERT_TRUE(eventually([&] { return logs.contains(waiting); }, 5.0));
  // A few searches later: still one in-use line, nothing opened, no link.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(count_of(logs, IN_USE), 1);
  EXPECT_EQ(count_of(logs, waiting), 1);
  EXPECT_FALSE(logs.contains("[ERROR] WINCTRL CDU not found."));
  EXPECT_TRUE(second.backend.opened().empty());
  EXPECT_EQ(second.psx.connection_count(), 0);

  // The first run ends: the waiting run takes the unit within its next searches.
  first.stop();
  ASSERT_TRUE(second.psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 5.0)) << joined(logs);
  EXPECT_EQ(second.backend.opened(), std::vector<std::string>{"virtual://cdu"});

  // Unplugged and plugged back, it takes its own unit again: its lock went with the unit.
  logs.clear();
  second.backend.unit->unplug();
  ASSERT_TRUE(eventually([&] { return logs.contains(waiting); }, 5.0)) << joined(logs);
  second.backend.unit->plug_in();
  ASSERT_TRUE(eventually([&] { return second.backend.opened().size() == 2; }, 5.0)) << joined(logs);
  EXPECT_FALSE(logs.contains(IN_USE));
  second.psx.clear_lines();
  second.press({4, 6});
  EXPECT_TRUE(second.psx.wait_for_line("Qh401=2", 3.0));
}

}  // namespace
}  // namespace larkspan::testing
