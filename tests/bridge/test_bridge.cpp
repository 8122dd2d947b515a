// The bridge routine against the virtual unit, recording parts, a fake clock and a temporary
// settings file.
#include "bridge/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "core/app_info.h"
#include "core/device_identity.h"
#include "core/settings.h"
#include "core/status_log.h"
#include "os/file_locations.h"
#include "os/shutdown_registry.h"
#include "os/unit_access.h"
#include "support/fake_clock.h"
#include "support/log_recorder.h"
#include "support/recording_parts.h"
#include "support/settings_text.h"
#include "support/temp_dir.h"
#include "support/virtual_unit.h"
#include "support/wait.h"

namespace larkspan::testing {
namespace {

// The read loop waits between its reads of an idle unit on the bridge's clock: on a standing
// fake clock it reads again only when the clock moves. Moves the clock one such wait at a time
// until `condition` holds; false when it does not within `timeout` of real time.
bool tick_until(FakeClock& clock, const std::function<bool()>& condition, double timeout = 5.0) {
  return eventually(
      [&] {
        if (condition()) return true;
        clock.advance(HID_IDLE_POLL_SECONDS);
        return false;
      },
      timeout);
}

const std::vector<std::string> kScratchpadBox = {
    "",
    "┌─────────────────────────────┐",
    "│ Scratchpad commands         │",
    "├─────────────────────────────┤",
    "│ CDU-L     Left CDU          │",
    "│ CDU-C     Center CDU        │",
    "│ CDU-R     Right CDU         │",
    "│ CDU-ATC   ATC key mode      │",
    "│ CDU-ALTN  ALTN page mode    │",
    "└─────────────────────────────┘",
};

class BridgeTest : public ::testing::Test {
 protected:
  BridgeEnvironment environment() {
    return BridgeEnvironment{backend, components, clock, shutdown, runtime, dir / "larkspan.ini", errors, false};
  }

  // Runs the bridge routine on a thread of its own, as the program does.
  void start_bridge() {
    thread = std::thread([this] {
      auto env = environment();
      run_bridge(env);
    });
  }

  void join_bridge() {
    if (thread.joinable()) thread.join();
  }

  // Waits until the bridge loop runs: the box is its last start-up line.
  bool wait_for_loop(double timeout = 5.0) {
    return eventually([this] { return logs.contains("└─────────────────────────────┘"); }, timeout);
  }

  void TearDown() override {
    shutdown.set();
    join_bridge();
  }

  LogRecorder logs;
  TempDir dir;
  VirtualHidBackend backend;
  RecordingComponents components;
  FakeClock clock;
  Event shutdown;
  RuntimeConfig runtime;
  std::ostringstream errors;
  std::thread thread;
};

// The seven lines for a missing unit, then the units of the vendor that are there, each with
// its seat, or where the system lists them; then the settings dialog that picks one and the
// settings file that keeps the ids, or that it does not exist yet.
TEST_F(BridgeTest, MissingDeviceLogsTheSevenLinesThenTheUnitsPresentAndWritesNoSettings) {
  const std::string pid_check = "[ERROR] Check the [FMC] pid setting in larkspan.ini.";
  const std::string serial_check = "[ERROR] Check the [FMC] pid and serial settings in larkspan.ini.";
  const std::string file = path_utf8(std::filesystem::absolute(dir / "larkspan.ini"));
  const std::string pick = "choose it under Unit in Menu > Settings\u2026 and press OK: Larkspan takes it up at once.";
  const std::vector<std::string> none = {"[HID] No WINCTRL unit is present: " + unit_listing_hint() + ".",
                                         "[HID] Then " + pick};
  const auto listing = [&](const std::string& unit) {
    return std::vector<std::string>{"[HID] WINCTRL units present:", "[HID]   " + unit, "[HID] To use one, " + pick};
  };
  const std::string file_there = "[HID] The ids (PID, SERIAL under [FMC]) are set in " + file + ".";
  const std::string file_to_come =
      "[HID] The ids will be set in " + file + ", which does not exist yet: Larkspan writes it at the first save.";
  struct Case {
    std::string ini;
    bool present;          // the unit is plugged in, with the product id below
    long long product_id;  // the unit's
    std::string expected;
    std::string check;
    std::vector<std::string> units;
  };
  const std::vector<Case> cases = {
      {"", false, 0xBB37, "[ERROR] Expected VID=4098 PID=BB37", pid_check, none},
      {"[FMC]\nPID = 12345\n", false, 0xBB37, "[ERROR] Expected VID=4098 PID=12345", pid_check, none},
      {"[FMC]\nPID = 0x47927\n", false, 0xBB37, "[ERROR] Expected VID=4098 PID=47927", pid_check, none},
      {"[FMC]\nPID = 0xabc\n", false, 0xBB37, "[ERROR] Expected VID=4098 PID=0ABC", pid_check, none},
      {"[FMC]\nSERIAL =  \n", false, 0xBB37, "[ERROR] Expected VID=4098 PID=BB37", pid_check, none},
      {"[FMC]\nSERIAL = LKS-2\n", false, 0xBB37, "[ERROR] Expected VID=4098 PID=BB37 SERIAL=LKS-2", serial_check, none},
      {"[FMC]\nSERIAL = LKS-2\n", true, 0xBB37, "[ERROR] Expected VID=4098 PID=BB37 SERIAL=LKS-2", serial_check,
       listing("PID=BB37 (PFP7 CPT) SERIAL=LKS-1")},
      // The first officer's unit plugged in, the captain's configured.
      {"", true, 0xBB3F, "[ERROR] Expected VID=4098 PID=BB37", pid_check, listing("PID=BB3F (PFP7 FO) SERIAL=LKS-1")},
      {"[FMC]\nPID = BB3F\n", true, 0xBB3A, "[ERROR] Expected VID=4098 PID=BB3F", pid_check,
       listing("PID=BB3A (MCDU OBS) SERIAL=LKS-1")},
  };
  backend.records.front().serial_number = "LKS-1";
  // A unit has a record per interface; it is listed once.
  backend.records.push_back(backend.records.front());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini + " " + std::to_string(c.product_id));
    logs.clear();
    backend.present = c.present;
    backend.product_id = c.product_id;
    const auto ini = dir / "larkspan.ini";
    std::filesystem::remove(ini);
    if (!c.ini.empty()) write_file(ini, c.ini);
    auto env = environment();
    run_bridge(env);

    std::vector<std::string> expected = {
        header_text(), "Starting...",           "", "[ERROR] WINCTRL CDU not found.", c.expected, "",
        c.check,       unit_connection_check(), "",
    };
    expected.insert(expected.end(), c.units.begin(), c.units.end());
    expected.push_back(c.ini.empty() ? file_to_come : file_there);
    EXPECT_EQ(logs.messages(), expected);
    EXPECT_EQ(c.ini.empty(), !std::filesystem::exists(ini));
    if (!c.ini.empty()) {
      EXPECT_EQ(read_file(ini), c.ini);
    }
    EXPECT_TRUE(components.journal.entries().empty());
    EXPECT_TRUE(backend.opened_paths.empty());
  }
}

// A unit the user may not open: one plain line with the node's owner and mode, then the fix;
// nothing is started. With RECONNECT the same lines come once while the bridge waits.
TEST_F(BridgeTest, AUnitThatMayNotBeOpenedIsToldWithTheFix) {
#if !defined(__linux__)
  GTEST_SKIP() << "only Linux refuses a unit for want of permission";
#else
  backend.deny_access = UnitAccessDenied("/dev/hidraw3 (owner root:plugdev, mode crw-rw----)", "plugdev");
  for (const bool reconnect : {false, true}) {
    SCOPED_TRACE(reconnect);
    logs.clear();
    write_file(dir / "larkspan.ini", reconnect ? "[FMC]\nRECONNECT = yes\n" : "");
    const std::size_t opened_before = backend.opened().size();
    Event stop;
    BridgeEnvironment env{backend, components, clock, stop, runtime, dir / "larkspan.ini", errors, false};
    StatusBoard board;
    env.status = &board;
    if (reconnect) {
      std::thread run([&] { run_bridge(env); });
      ASSERT_TRUE(eventually([&] { return logs.contains("[HID] waiting for the CDU (VID=4098 PID=BB37)"); }, 5.0));
      ASSERT_TRUE(clock.wait_for_waiting(1));
      clock.advance(UNIT_SEARCH_SECONDS);
      ASSERT_TRUE(
          eventually([&] { return backend.opened().size() >= opened_before + 2 && clock.waiting() == 1; }, 5.0));
      stop.set();
      run.join();
    } else {
      run_bridge(env);
    }
    const auto messages = logs.messages();
    EXPECT_FALSE(logs.contains("[ERROR] WINCTRL CDU not found.")) << "the unit is there";
    const auto first = std::find(messages.begin(), messages.end(),
                                 "[ERROR] No permission to open the CDU: /dev/hidraw3 (owner root:plugdev, mode "
                                 "crw-rw----).");
    ASSERT_NE(first, messages.end());
    EXPECT_EQ(std::count(messages.begin(), messages.end(), *first), 1);
    const std::vector<std::string> fix = unit_access_fix("plugdev", reconnect);
    ASSERT_FALSE(fix.empty());
    ASSERT_GT(messages.end() - first, static_cast<std::ptrdiff_t>(fix.size()));
    EXPECT_TRUE(std::equal(fix.begin(), fix.end(), first + 1));
    // What follows the fix: a run that waits for its unit takes it up by itself; one that has
    // ended is started again.
    EXPECT_EQ(fix.back(), reconnect ? "[ERROR] Larkspan takes the unit up by itself once it may open it."
                                    : "[ERROR] Then start Larkspan again as your own user (or press OK in Menu > "
                                      "Settings\u2026): it needs no root rights.");
    EXPECT_NE(std::find(fix.begin(), fix.end(),
                        "[ERROR] Without a desktop login (a service, SSH): 'sudo usermod -aG plugdev $USER', then log "
                        "in again."),
              fix.end());
    EXPECT_FALSE(components.journal.contains("lights.start"));
    EXPECT_TRUE(errors.str().empty()) << "told in the log, not a crash of the bridge";
    EXPECT_EQ(board.snapshot().unit, UnitLight::NoPermission);
    EXPECT_EQ(board.snapshot().unit_reason, "no permission to open /dev/hidraw3 (owner root:plugdev, mode crw-rw----)");
  }
#endif
}

// A unit that cannot be opened for another reason, with RECONNECT: the log tells it once (with
// this system's hint), while its light tells it again at each attempt.
TEST_F(BridgeTest, AUnitThatCannotBeOpenedIsLoggedOnceAndShownAtEachAttempt) {
  backend.fail_open = true;
  write_file(dir / "larkspan.ini", "[FMC]\nRECONNECT = yes\n");
  // Owned by the bridge's thread too, which TearDown ends should an assertion stop the test.
  const auto board_owner = std::make_shared<StatusBoard>();
  StatusBoard& board = *board_owner;
  thread = std::thread([this, board_owner] {
    BridgeEnvironment env = environment();
    env.status = board_owner.get();
    run_bridge(env);
  });
  ASSERT_TRUE(eventually([&] { return logs.contains("[HID] waiting for the CDU (VID=4098 PID=BB37)"); }, 5.0));
  ASSERT_TRUE(clock.wait_for_waiting(1));
  const std::string reason =
      "cannot be opened: " + describe_error(Error(ErrorKind::Os, "open failed: permission denied"));
  EXPECT_EQ(board.snapshot().unit, UnitLight::Absent);
  EXPECT_EQ(board.snapshot().unit_reason, reason);
  // Something else on the light meanwhile: the next failed attempt puts the reason back.
  board.set_unit(UnitLight::Running, "meanwhile");
  clock.advance(UNIT_SEARCH_SECONDS);
  ASSERT_TRUE(eventually([&] { return backend.opened().size() >= 2 && clock.waiting() == 1; }, 5.0));
  shutdown.set();
  join_bridge();
  EXPECT_EQ(board.snapshot().unit, UnitLight::Absent);
  EXPECT_EQ(board.snapshot().unit_reason, reason);

  const auto messages = logs.messages();
  const std::string told =
      "[HID] cannot open the CDU: " + describe_error(Error(ErrorKind::Os, "open failed: permission denied"));
  const auto first = std::find(messages.begin(), messages.end(), told);
  ASSERT_NE(first, messages.end());
  EXPECT_EQ(std::count(messages.begin(), messages.end(), told), 1);
  if (const std::string hint = unit_open_hint(); !hint.empty()) {
    ASSERT_NE(first + 1, messages.end());
    EXPECT_EQ(*(first + 1), hint);
  }
  EXPECT_FALSE(logs.contains("[ERROR] WINCTRL CDU not found.")) << "the unit is there";
  EXPECT_TRUE(errors.str().empty());
}

// A settings file given by another name is named so in the messages: the "not found" hint,
// and the file the link saves to. The lines the program adds follow the status header, and the
// waiting line names the serial number waited for.
TEST(BridgeMessagesTest, NameTheSettingsFileInUseAndTheSerialWaitedFor) {
  LogRecorder logs;
  TempDir dir;
  VirtualHidBackend backend;
  backend.records.front().serial_number = "LKS-2";
  RecordingComponents components;
  FakeClock clock;
  std::ostringstream errors;
  const auto ini = dir / "captain.ini";
  write_file(ini, "[FMC]\nSERIAL = LKS-2\nRECONNECT = yes\n");
  Bridge bridge(ini);
  backend.present = false;
  std::thread thread([&] {
    bridge.run(
        BridgePorts{backend, components, clock, errors, false, {}, std::nullopt, {"opening one", "opening two"}});
  });
  const std::string waiting = "[HID] waiting for the CDU (VID=4098 PID=BB37 SERIAL=LKS-2)";
  ASSERT_TRUE(eventually([&] { return logs.contains(waiting) && clock.waiting() == 1; }, 5.0));
  const auto messages = logs.messages();
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 4),
            (std::vector<std::string>{header_text(), "Starting...", "opening one", "opening two"}));
  EXPECT_TRUE(logs.contains("[ERROR] Check the [FMC] pid and serial settings in captain.ini."));

  backend.present = true;
  clock.advance(UNIT_SEARCH_SECONDS);
  ASSERT_TRUE(eventually([&] { return logs.contains("└─────────────────────────────┘"); }, 5.0));
  EXPECT_EQ(components.link_context.settings_name, "captain.ini");
  bridge.shutdown_request().set();
  thread.join();
}

TEST_F(BridgeTest, SerialSelectsOneOfTwoIdenticalUnitsAndIsNamedAtStartUp) {
  ScopedDebug debug(true);
  backend.records = {{"virtual://first", "PFP-7 CDU", 0, 65280, 1, "LKS-1"},
                     {"virtual://second", "PFP-7 CDU", 0, 65280, 1, "LKS-2"}};
  write_file(dir / "larkspan.ini", "[FMC]\nSERIAL = LKS-2\n");
  start_bridge();
  ASSERT_TRUE(wait_for_loop());
  shutdown.set();
  join_bridge();
  EXPECT_EQ(backend.opened_paths, std::vector<std::string>{"virtual://second"});
  EXPECT_TRUE(logs.contains("[CONFIG] FMC VID=0x4098 PID=0xbb37 DID=33BB SERIAL=LKS-2"));
  EXPECT_TRUE(logs.contains("[HID] CDU serial LKS-2"));
  EXPECT_TRUE(logs.contains("[HID] Using 'PFP-7 CDU' if=0 usage_page=65280 usage=1 serial=LKS-2"));
}

TEST_F(BridgeTest, StartUpRunsInOrderAndShutdownRequestRunsTheWholeSequence) {
  ScopedDebug debug(false);
  start_bridge();
  ASSERT_TRUE(wait_for_loop());
  EXPECT_TRUE(backend.unit->nonblocking());
  EXPECT_EQ(backend.opened_paths, std::vector<std::string>{"virtual://cdu"});

  shutdown.set();
  join_bridge();

  const std::vector<std::string> expected_calls = {
      "make_lights",
      "lights.start",
      "make_display",
      "display.start",
      "display.welcome " + std::string(VERSION) + " 0.000000",
      "make_link 127.0.0.1:10747 0.020000",
      "link.start",
      // The shutdown sequence: blackout and blank while the link still runs, then stop all.
      "lights.force_blackout",
      "display.force_blank",
      "link.stop",
      "display.stop",
      "lights.stop",
  };
  EXPECT_EQ(components.journal.entries(), expected_calls);
  EXPECT_TRUE(backend.unit->closed());

  auto messages = logs.messages();
  ASSERT_GE(messages.size(), kScratchpadBox.size() + 3);
  EXPECT_EQ(messages[0], header_text());
  EXPECT_EQ(messages[1], "Starting...");
  const std::vector<std::string> box(messages.end() - static_cast<long>(kScratchpadBox.size()) - 1, messages.end() - 1);
  EXPECT_EQ(box, kScratchpadBox);
  EXPECT_EQ(messages.back(), "[END]");
  // The first file is the template; the defaults saved into it leave it as it is.
  EXPECT_EQ(read_file(dir / "larkspan.ini"), native_line_ends(settings_template()));
}

TEST_F(BridgeTest, DebugStartUpLinesNameTheDeviceAndTheRun) {
  ScopedDebug debug(true);
  backend.records = {{"virtual://cdu", "PFP-7 CDU", 2, 65280, 1}, {"virtual://second", "other", 3, 1, 1}};
  start_bridge();
  ASSERT_TRUE(wait_for_loop());
  shutdown.set();
  join_bridge();
  EXPECT_EQ(logs.messages()[2], "[CONFIG] Debug logging enabled");
  EXPECT_TRUE(logs.contains("[HID] Using 'PFP-7 CDU' if=2 usage_page=65280 usage=1"));
  EXPECT_TRUE(logs.contains(
      "[RUN] HID keys -> active PSX CDU, active PSX CDU screen -> direct HID display, active PSX CDU lights -> "
      "direct HID LEDs."));
  EXPECT_TRUE(logs.contains("[CONFIG] saved ACTIVE_CDU=L BRIGHTNESS=16"));
  EXPECT_EQ(backend.opened_paths, std::vector<std::string>{"virtual://cdu"});
}

// A stop that comes before the start-up ends the run before anything is opened.
TEST_F(BridgeTest, AStopBeforeTheStartUpOpensNothing) {
  shutdown.set();
  auto env = environment();
  run_bridge(env);
  EXPECT_TRUE(backend.opened_paths.empty());
  EXPECT_TRUE(components.journal.entries().empty());
  EXPECT_EQ(logs.messages().back(), "[END]");
}

TEST_F(BridgeTest, KeepaliveFollowsTheClockAndAFailingOneIsADisconnect) {
  start_bridge();
  ASSERT_TRUE(wait_for_loop());
  // The box comes just before the loop takes its first time: wait for its first read.
  ASSERT_TRUE(eventually([this] { return backend.unit->read_count() > 0; }, 5.0));
  clock.advance(14.9);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(components.journal.contains("lights.keepalive"));

  clock.advance(0.1);
  ASSERT_TRUE(components.journal.wait_for("lights.keepalive", 2.0));
  // Exactly one keepalive per 15 s, however many passes the loop makes meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  auto count = [this] {
    const auto entries = components.journal.entries();
    return std::count(entries.begin(), entries.end(), "lights.keepalive");
  };
  EXPECT_EQ(count(), 1);

  // Reads still succeed, but the keepalive's write fails: the unit counts as gone.
  components.lights->fail_keepalive = true;
  runtime.set_active_cdu("R");
  components.lights->step = 7;
  clock.advance(15.0);
  join_bridge();
  EXPECT_EQ(count(), 2);
  EXPECT_TRUE(shutdown.is_set());
  const auto messages = logs.messages();
  EXPECT_TRUE(logs.contains("[HID] CDU disconnected"));
  EXPECT_EQ(messages.back(), "[END] Please restart");
  EXPECT_EQ(read_file(dir / "larkspan.ini"),
            native_line_ends(template_with({{"ACTIVE_CDU", "R"}, {"BRIGHTNESS", "7"}})));
}

TEST_F(BridgeTest, UnplugEndsTheBridgeAndSavesTheSettings) {
  write_file(dir / "larkspan.ini", "[FMC]\nACTIVE_CDU = C\nBRIGHTNESS = 20\n");
  components.lights->step = 20;
  start_bridge();
  ASSERT_TRUE(wait_for_loop());
  EXPECT_EQ(runtime.get_active_cdu(), "C");
  backend.unit->fail_reads();
  ASSERT_TRUE(tick_until(clock, [this] { return shutdown.is_set(); }));
  join_bridge();

  const auto messages = logs.messages();
  const auto disconnected = std::find(messages.begin(), messages.end(), "[HID] CDU disconnected");
  ASSERT_NE(disconnected, messages.end());
  EXPECT_EQ(messages.back(), "[END] Please restart");
  EXPECT_TRUE(shutdown.is_set());
  EXPECT_EQ(read_file(dir / "larkspan.ini"), native_line_ends("[FMC]\nACTIVE_CDU = C\nBRIGHTNESS = 20\n"));
  EXPECT_TRUE(components.journal.contains("lights.stop"));
  EXPECT_TRUE(backend.unit->closed());
}

TEST_F(BridgeTest, ReportsAreDecodedOnlyWithReportIdOne) {
  start_bridge();
  ASSERT_TRUE(wait_for_loop());
  // CLR is byte 9 bit 6; a non-LSK key needs two reports in a row to count as pressed.
  std::vector<std::uint8_t> clr(10, 0);
  clr[9] = 0x40;
  auto other_id = clr;
  other_id[0] = 2;
  for (int i = 0; i < 3; ++i) backend.unit->push_input(other_id);
  ASSERT_TRUE(tick_until(clock, [this] { return backend.unit->pending_input() == 0; }));
  EXPECT_FALSE(components.journal.contains("link.code 39"));

  clr[0] = 1;
  backend.unit->push_input(clr);
  backend.unit->push_input(clr);
  std::vector<std::uint8_t> released(10, 0);
  released[0] = 1;
  backend.unit->push_input(released);
  EXPECT_TRUE(tick_until(clock, [this] { return components.journal.contains("link.code -1"); }));
  EXPECT_TRUE(components.journal.contains("link.code 39"));
}

TEST_F(BridgeTest, DisplayFontErrorEndsStartUpWithThreeLines) {
  components.display->start_error = Error(
      ErrorKind::Font, "Embedded Larkspan MCDU font could not be loaded: ValueError: invalid font payload header");
  auto env = environment();
  run_bridge(env);
  const auto messages = logs.messages();
  const std::vector<std::string> tail(messages.end() - 3, messages.end());
  EXPECT_EQ(
      tail,
      (std::vector<std::string>{
          "", "[ERROR] Embedded Larkspan MCDU font could not be loaded: ValueError: invalid font payload header", ""}));
  EXPECT_EQ(components.journal.entries(),
            (std::vector<std::string>{"make_lights", "lights.start", "make_display", "display.start", "lights.stop"}));
  EXPECT_TRUE(backend.unit->closed());
  EXPECT_FALSE(std::filesystem::exists(dir / "larkspan.ini"));
  EXPECT_TRUE(errors.str().empty());
}

TEST_F(BridgeTest, ErrorsEscapingStartUpGoToStandardErrorAndTheLog) {
  struct Case {
    std::string name;
    std::string ini;
    bool fail_open;
    std::optional<Error> display_error;
    bool device_opened;
  };
  const std::vector<Case> cases = {
      {"malformed settings", "[FMC]\nBRIGHTNESS = bright\n", false, std::nullopt, false},
      {"a port no connection can have", "[PSX]\nport = 70000\n", false, std::nullopt, false},
      {"device cannot be opened", "", true, std::nullopt, false},
      {"display write error", "", false, Error(ErrorKind::Io, "hid.write returned 0 bytes"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir case_dir;
    const auto ini = case_dir / "larkspan.ini";
    if (!c.ini.empty()) write_file(ini, c.ini);
    VirtualHidBackend case_backend;
    case_backend.fail_open = c.fail_open;
    RecordingComponents case_components;
    case_components.display->start_error = c.display_error;
    std::ostringstream case_errors;
    logs.clear();

    BridgeEnvironment env{case_backend, case_components, clock, shutdown, runtime, ini, case_errors, false};
    run_bridge(env);

    const std::string reported = case_errors.str();
    EXPECT_EQ(reported.rfind("Larkspan bridge stopped: ", 0), 0u) << reported;
    const auto messages = logs.messages();
    ASSERT_GE(messages.size(), 5u);
    const std::vector<std::string> tail(messages.end() - 3, messages.end());
    EXPECT_EQ(tail[0], "");
    EXPECT_EQ(tail[1].rfind("[ERROR] ", 0), 0u);
    EXPECT_NE(reported.find(tail[1].substr(8)), std::string::npos);
    EXPECT_EQ(tail[2], "");
    EXPECT_EQ(case_backend.unit->closed(), c.device_opened);
    EXPECT_EQ(case_components.journal.contains("lights.stop"), c.device_opened);
    EXPECT_FALSE(case_components.journal.contains("link.start"));
    EXPECT_EQ(std::filesystem::exists(ini), !c.ini.empty());
    if (!c.ini.empty()) {
      EXPECT_EQ(read_file(ini), c.ini);
    }
  }
}

TEST_F(BridgeTest, UnexpectedLoopErrorRunsTheShutdownThenEndsTheThread) {
  components.link->throw_on_code = true;
  start_bridge();
  ASSERT_TRUE(wait_for_loop());
  std::vector<std::uint8_t> lsk(3, 0);
  lsk[0] = 1;
  lsk[1] = 0x01;  // LSKL1 counts at once
  backend.unit->push_input(lsk);
  ASSERT_TRUE(tick_until(clock, [this] { return components.journal.contains("link.stop"); }));
  join_bridge();
  EXPECT_TRUE(components.journal.contains("link.stop"));
  EXPECT_TRUE(components.journal.contains("lights.stop"));
  EXPECT_TRUE(backend.unit->closed());
  EXPECT_TRUE(logs.contains("[END]"));
  EXPECT_NE(errors.str().find("link failure"), std::string::npos);
  EXPECT_EQ(logs.messages()[logs.messages().size() - 2], "[ERROR] Error: link failure");
}

TEST_F(BridgeTest, ShutdownStepErrorsAreQuietForAClosedUnitAndDebugOtherwise) {
  ScopedDebug debug(true);
  components.lights->fail_blackout_with = std::make_exception_ptr(DeviceNotOpenError());
  components.display->fail_blank_with = std::make_exception_ptr(Error(ErrorKind::Io, "broken pipe"));
  start_bridge();
  ASSERT_TRUE(wait_for_loop());
  shutdown.set();
  join_bridge();
  for (const auto& m : logs.messages()) EXPECT_EQ(m.find("[PFP LED] shutdown error"), std::string::npos) << m;
  EXPECT_TRUE(logs.contains("[CDU] shutdown error: IOError: broken pipe"));
  EXPECT_EQ(logs.messages().back(), "[END]");
}

// Opens the virtual unit behind a handle that notes, when it is closed, whether the bridge's
// HID lock was free: a write of another thread could then still be on the handle being released.
class LockCheckingBackend final : public HidBackend {
 public:
  explicit LockCheckingBackend(RecordingComponents& components) : components_(components) {}

  std::vector<HidDeviceInfo> enumerate(long long vendor_id, long long product_id) override {
    return inner.enumerate(vendor_id, product_id);
  }
  std::shared_ptr<HidDevice> open(const std::string& path) override {
    auto handle = std::make_shared<Handle>(inner.open(path), *this);
    if (stop_once_open != nullptr) stop_once_open->set();
    return handle;
  }

  VirtualHidBackend inner;
  std::optional<bool> lock_free_at_close;
  // Set once the unit is open: the start-up stops at its first pause.
  Event* stop_once_open = nullptr;

 private:
  class Handle final : public HidDevice {
   public:
    Handle(std::shared_ptr<HidDevice> unit, LockCheckingBackend& owner) : unit_(std::move(unit)), owner_(owner) {}
    std::vector<std::uint8_t> read(std::size_t max_length) override { return unit_->read(max_length); }
    int write(std::span<const std::uint8_t> report) override { return unit_->write(report); }
    void set_nonblocking() override { unit_->set_nonblocking(); }
    void close() override {
      const std::shared_ptr<std::mutex> lock = owner_.components_.hid_lock;
      // Asked from another thread: the closing thread may be the lock's owner.
      owner_.lock_free_at_close = std::async(std::launch::async, [lock] {
                                    if (!lock || !lock->try_lock()) return false;
                                    lock->unlock();
                                    return true;
                                  }).get();
      unit_->close();
    }

   private:
    std::shared_ptr<HidDevice> unit_;
    LockCheckingBackend& owner_;
  };

  RecordingComponents& components_;
};

TEST_F(BridgeTest, TheHandleIsClosedUnderTheHidLock) {
  struct Case {
    std::string name;
    std::optional<Error> display_error;
  };
  const std::vector<Case> cases = {
      {"shutdown sequence", std::nullopt},
      {"display font error", Error(ErrorKind::Font, "Embedded Larkspan MCDU font could not be loaded: x")},
      {"error escaping start-up", Error(ErrorKind::Io, "hid.write returned 0 bytes")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir case_dir;
    RecordingComponents case_components;
    case_components.display->start_error = c.display_error;
    LockCheckingBackend case_backend(case_components);
    Event case_shutdown;
    case_backend.stop_once_open = &case_shutdown;
    std::ostringstream case_errors;
    BridgeEnvironment env{case_backend, case_components,           clock,       case_shutdown,
                          runtime,      case_dir / "larkspan.ini", case_errors, false};
    run_bridge(env);
    EXPECT_TRUE(case_backend.inner.unit->closed());
    ASSERT_TRUE(case_backend.lock_free_at_close.has_value());
    EXPECT_FALSE(*case_backend.lock_free_at_close);
  }
}

TEST_F(BridgeTest, UnwritableSettingsAreReportedAndTheSequenceGoesOn) {
  // Settings that read as empty but cannot be saved: a file where their folder should be.
  write_file(dir / "blocker", "x");
  thread = std::thread([this] {
    auto env = environment();
    env.config_file = dir / "blocker" / "larkspan.ini";
    run_bridge(env);
  });
  ASSERT_TRUE(wait_for_loop());
  shutdown.set();
  join_bridge();
  bool reported = false;
  for (const auto& m : logs.messages()) {
    if (m.rfind("[CONFIG] failed to save runtime settings: ", 0) == 0) reported = true;
  }
  EXPECT_TRUE(reported);
  EXPECT_TRUE(components.journal.contains("lights.stop"));
  EXPECT_EQ(logs.messages().back(), "[END]");
}

// A bridge that owns its state: the settings file's identity goes to the parts that need it,
// the started link to whoever takes it, and the link saves into this bridge's settings file.
// RECONNECT = yes on the fake clock: a missing unit is looked for once a second of the bridge's
// clock, the start-up is the usual one, and quit ends every state with the usual shutdown.
class ReconnectLogicTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file(dir / "larkspan.ini", "[FMC]\nRECONNECT = yes\n"); }
  void TearDown() override {
    bridge.shutdown_request().set();
    if (thread.joinable()) thread.join();
  }
  void start(const Clock& clock) {
    thread = std::thread([this, &clock] { bridge.run(BridgePorts{backend, components, clock, errors, false}); });
  }
  // Quits and waits for the bridge: at the end of a test whose clock the bridge still waits on.
  void stop() {
    bridge.shutdown_request().set();
    if (thread.joinable()) thread.join();
  }
  std::size_t count(const std::string& line) const {
    const auto messages = logs.messages();
    return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), line));
  }

  LogRecorder logs;
  TempDir dir;
  VirtualHidBackend backend;
  RecordingComponents components;
  std::ostringstream errors;
  Bridge bridge{dir / "larkspan.ini"};
  std::thread thread;
};

TEST_F(ReconnectLogicTest, AMissingUnitIsLookedForEverySecondOfTheClockAndStartedAsUsual) {
  FakeClock clock;
  backend.present = false;
  start(clock);
  const std::string waiting = "[HID] waiting for the CDU (VID=4098 PID=BB37)";
  ASSERT_TRUE(eventually([&] { return count(waiting) == 1 && clock.waiting() == 1; }, 5.0));
  EXPECT_EQ(count("[ERROR] WINCTRL CDU not found."), 1u);
  EXPECT_EQ(clock.next_deadline(), clock.now() + UNIT_SEARCH_SECONDS);
  EXPECT_EQ(bridge.unit_state(), UnitState::Waiting);

  // Still absent a second later: looked for again, nothing more logged.
  const double first_deadline = *clock.next_deadline();
  clock.advance(UNIT_SEARCH_SECONDS);
  ASSERT_TRUE(eventually([&] { return clock.next_deadline() == first_deadline + UNIT_SEARCH_SECONDS; }, 5.0));
  EXPECT_EQ(count(waiting), 1u);
  EXPECT_EQ(count("[ERROR] WINCTRL CDU not found."), 1u);
  EXPECT_TRUE(components.journal.entries().empty());

  backend.present = true;
  clock.advance(UNIT_SEARCH_SECONDS);
  ASSERT_TRUE(eventually([&] { return logs.contains("└─────────────────────────────┘"); }, 5.0));
  EXPECT_TRUE(eventually([&] { return bridge.unit_state() == UnitState::Running; }, 5.0));
  bridge.shutdown_request().set();
  thread.join();

  const std::vector<std::string> expected_calls = {
      "make_lights",
      "make_display",
      "lights.start",
      "display.start",
      "display.welcome " + std::string(VERSION) + " 0.000000",
      "make_link 127.0.0.1:10747 0.020000",
      "link.start",
      "lights.force_blackout",
      "display.force_blank",
      "link.stop",
      "display.stop",
      "lights.stop",
  };
  EXPECT_EQ(components.journal.entries(), expected_calls);
  EXPECT_DOUBLE_EQ(clock.total_slept(), WELCOME_SCREEN_SECONDS) << "the welcome screen's time, on the clock";
  EXPECT_EQ(logs.messages().back(), "[END]");
  EXPECT_EQ(bridge.unit_state(), UnitState::Running);
}

TEST_F(ReconnectLogicTest, AFailedKeepaliveLetsTheUnitGoAndAReplugBringsItBackWithoutANewLink) {
  FakeClock clock;
  start(clock);
  ASSERT_TRUE(eventually([&] { return logs.contains("└─────────────────────────────┘"); }, 5.0));
  ASSERT_TRUE(eventually([&] { return backend.unit->read_count() > 0; }, 5.0));  // the loop has its time
  const std::size_t calls_at_start = components.journal.entries().size();

  components.lights->fail_keepalive = true;
  clock.advance(HID_BRIGHTNESS_KEEPALIVE_SECONDS);
  ASSERT_TRUE(eventually([&] { return count("[HID] waiting for the CDU (VID=4098 PID=BB37)") == 1; }, 5.0));
  EXPECT_EQ(count("[HID] CDU disconnected"), 1u);
  EXPECT_EQ(count("[ERROR] WINCTRL CDU not found."), 0u) << "the unit was found before";
  EXPECT_TRUE(backend.unit->closed());
  EXPECT_EQ(read_file(dir / "larkspan.ini"),
            native_line_ends("[FMC]\nRECONNECT = yes\nACTIVE_CDU = L\nBRIGHTNESS = 16\n"));
  EXPECT_EQ(bridge.unit_state(), UnitState::Waiting);
  EXPECT_EQ(bridge.status_lights().unit, UnitLight::Absent);
  EXPECT_FALSE(bridge.shutdown_request().is_set());

  components.lights->fail_keepalive = false;
  backend.unit->plug_in();
  ASSERT_TRUE(clock.wait_for_waiting(1));
  clock.advance(UNIT_SEARCH_SECONDS);
  ASSERT_TRUE(eventually([&] { return bridge.unit_state() == UnitState::Running; }, 5.0));
  EXPECT_EQ(bridge.status_lights().unit, UnitLight::Running);
  const auto calls = components.journal.entries();
  // The lights and the display start again on the new handle, then the latest screen (the
  // welcome screen, as no frame came); the link stays the one made at the start.
  const std::vector<std::string> after(calls.begin() + static_cast<long>(calls_at_start), calls.end());
  EXPECT_EQ(after, (std::vector<std::string>{"lights.keepalive", "lights.start", "display.start",
                                             "display.welcome " + std::string(VERSION) + " 0.000000"}));
  EXPECT_EQ(backend.opened(), (std::vector<std::string>{"virtual://cdu", "virtual://cdu"}));
  stop();
}

// After an unplug the unit is expected back: it is looked for often for a while, so that a
// replug is found at once, then once a second again.
TEST_F(ReconnectLogicTest, AfterAnUnplugTheUnitIsLookedForOftenWhileItIsExpectedBack) {
  FakeClock clock;
  start(clock);
  ASSERT_TRUE(eventually([&] { return logs.contains("└─────────────────────────────┘"); }, 5.0));
  backend.unit->unplug();
  const std::string waiting = "[HID] waiting for the CDU (VID=4098 PID=BB37)";
  ASSERT_TRUE(tick_until(clock, [&] { return count(waiting) == 1; }));
  ASSERT_TRUE(eventually([&] { return count(waiting) == 1 && clock.waiting() == 1; }, 5.0));
  const double unplugged = clock.now();
  // tick_until may move the clock one step after the wait began, so the wait may end a step
  // sooner than the time read here suggests.
  ASSERT_TRUE(clock.next_deadline().has_value());
  EXPECT_NEAR(*clock.next_deadline(), unplugged + UNIT_REPLUG_SEARCH_SECONDS - HID_IDLE_POLL_SECONDS / 2,
              HID_IDLE_POLL_SECONDS / 2 + 1e-9);

  // Each look ends in the next wait: short while the unit is expected, then a second long.
  const auto next_wait_after = [&](double at) -> std::optional<double> {
    const double before = *clock.next_deadline();
    clock.advance(at - clock.now());
    if (!eventually([&] { return clock.waiting() == 1 && clock.next_deadline() != before; }, 5.0)) return {};
    return *clock.next_deadline() - clock.now();
  };
  const struct {
    double at;  // after the unplug
    double wait;
  } looks[] = {
      {UNIT_REPLUG_SEARCH_SECONDS, UNIT_REPLUG_SEARCH_SECONDS},
      {UNIT_REPLUG_EXPECTED_SECONDS - 0.5, UNIT_REPLUG_SEARCH_SECONDS},
      {UNIT_REPLUG_EXPECTED_SECONDS + 0.2, UNIT_SEARCH_SECONDS},
      {UNIT_REPLUG_EXPECTED_SECONDS + 5.0, UNIT_SEARCH_SECONDS},
  };
  for (const auto& look : looks) {
    SCOPED_TRACE(look.at);
    const auto wait = next_wait_after(unplugged + look.at);
    ASSERT_TRUE(wait.has_value());
    EXPECT_NEAR(*wait, look.wait, 1e-9);
  }
  EXPECT_EQ(count(waiting), 1u);

  // Plugged back: found at the next look.
  backend.unit->plug_in();
  clock.advance(UNIT_SEARCH_SECONDS);
  EXPECT_TRUE(eventually([&] { return bridge.unit_state() == UnitState::Running; }, 5.0));
  stop();
}

// Quit during the welcome screen, with RECONNECT or without: the start-up ends at once, the link
// is never started, and what was started ends with the usual shutdown.
TEST(WelcomeScreenStopTest, QuitDuringTheWelcomeScreenEndsTheStartUpWithoutALink) {
  for (const bool reconnect : {false, true}) {
    SCOPED_TRACE(reconnect ? "RECONNECT = yes" : "RECONNECT = no");
    LogRecorder logs;
    TempDir dir;
    write_file(dir / "larkspan.ini", reconnect ? "[FMC]\nRECONNECT = yes\n" : "");
    VirtualHidBackend backend;
    RecordingComponents components;
    std::ostringstream errors;
    FakeClock clock(FakeClock::Sleep::Waits);
    Bridge bridge(dir / "larkspan.ini");
    std::thread thread([&] { bridge.run(BridgePorts{backend, components, clock, errors, false}); });
    EXPECT_TRUE(clock.wait_for_waiting(1));  // in the welcome screen's pause
    EXPECT_EQ(bridge.unit_state(), reconnect ? UnitState::Starting : UnitState::Running);
    bridge.shutdown_request().set();
    clock.advance(0.1);
    thread.join();
    // The reconnecting bridge makes both parts before it starts them.
    const std::vector<std::string> made =
        reconnect ? std::vector<std::string>{"make_lights", "make_display", "lights.start", "display.start"}
                  : std::vector<std::string>{"make_lights", "lights.start", "make_display", "display.start"};
    std::vector<std::string> expected_calls = made;
    expected_calls.push_back("display.welcome " + std::string(VERSION) + " 0.000000");
    for (const char* call : {"lights.force_blackout", "display.force_blank", "display.stop", "lights.stop"}) {
      expected_calls.emplace_back(call);
    }
    EXPECT_EQ(components.journal.entries(), expected_calls);
    EXPECT_LT(clock.total_slept(), 0.2);
    EXPECT_TRUE(backend.unit->closed());
    EXPECT_FALSE(logs.contains("└─────────────────────────────┘"));
    EXPECT_EQ(logs.messages().back(), "[END]");
  }
}

TEST_F(ReconnectLogicTest, AFontErrorEndsTheBridgeAsWithoutReconnect) {
  FakeClock clock;
  components.display->start_error = Error(ErrorKind::Font, "font container is damaged");
  start(clock);
  thread.join();
  EXPECT_TRUE(logs.contains("[ERROR] font container is damaged"));
  EXPECT_FALSE(components.journal.contains("make_link 127.0.0.1:10747 0.020000"));
  EXPECT_TRUE(backend.unit->closed());
  EXPECT_EQ(count("[HID] CDU disconnected"), 0u);
}

TEST(BridgeObjectTest, IdentityLinkAndSettingsFileStayWithTheBridge) {
  LogRecorder logs;
  TempDir dir;
  write_file(dir / "larkspan.ini", "[FMC]\nPID = 0xBB40\nDID = 4455\n");
  VirtualHidBackend backend;
  backend.product_id = 0xBB40;
  RecordingComponents components;
  FakeClock clock;
  std::ostringstream errors;
  Bridge bridge(dir / "larkspan.ini");
  EXPECT_EQ(bridge.unit(), UnitIdentity{}) << "the defaults until the settings are read";

  std::shared_ptr<PsxLink> handed;
  std::thread thread([&] {
    bridge.run(BridgePorts{backend, components, clock, errors, false,
                           [&](std::shared_ptr<PsxLink> link) { handed = std::move(link); }});
  });
  ASSERT_TRUE(eventually([&] { return logs.contains("└─────────────────────────────┘"); }, 5.0));
  EXPECT_EQ(bridge.unit(), (UnitIdentity{DestId{0x44, 0x55}, "PFP4 FO"}));
  EXPECT_EQ(bridge.device_label(), "PFP4 FO");
  EXPECT_EQ(components.lights_dest, (DestId{0x44, 0x55}));
  EXPECT_EQ(components.link_context.device_label, "PFP4 FO");
  ASSERT_TRUE(components.link_context.save_setting);
  components.link_context.save_setting("FMC", "ATC_KEY", "ATC");
  bridge.runtime().set_active_cdu("R");

  bridge.shutdown_request().set();
  thread.join();
  EXPECT_EQ(handed, components.link);
  const std::string ini = read_file(dir / "larkspan.ini");
  EXPECT_NE(ini.find("ATC_KEY = ATC"), std::string::npos) << ini;
  EXPECT_NE(ini.find("ACTIVE_CDU = R"), std::string::npos) << ini;
}

#if !defined(_WIN32)
// An interrupt or a termination request (SIGTERM, or SIGHUP) reaches a running bridge through
// the shutdown registry and starts the orderly shutdown of its run: settings saved, lights
// dark, screen blank. Further requests do not cut the shutdown short. The stop belongs to that
// run: the bridge is not quit by it, and a later bridge still runs after an interrupt, while
// after a termination request (for the whole program) it stops before it opens anything. With
// no bridge running, a request only leaves its mark. Returns 0 when all of that holds and the
// process goes on.
int termination_run(int signal_number) {
  const bool termination = signal_number != SIGINT;
  LogRecorder logs;
  TempDir dir;
  VirtualHidBackend backend;
  RecordingComponents components;
  FakeClock clock;
  std::ostringstream errors;
  const auto ini = dir / "larkspan.ini";
  write_file(ini, "[FMC]\nACTIVE_CDU = C\n");
  const std::string box_end = "└─────────────────────────────┘";
  {
    Bridge bridge(ini);
    std::thread thread([&] { bridge.run(BridgePorts{backend, components, clock, errors, true, {}}); });
    if (!eventually([&] { return logs.contains(box_end); }, 5.0)) return 1;
    if (enrolled_bridge_count() != 1) return 2;
    bridge.runtime().set_active_cdu("R");
    std::raise(signal_number);
    std::raise(signal_number);
    thread.join();  // would hang if the request missed the run
    if (enrolled_bridge_count() != 0) return 4;
    if (bridge.shutdown_request().is_set()) return 3;
  }
  const std::vector<std::string> tail = {"lights.force_blackout", "display.force_blank", "link.stop", "display.stop",
                                         "lights.stop"};
  const auto calls = components.journal.entries();
  if (calls.size() < tail.size() || !std::equal(tail.begin(), tail.end(), calls.end() - 5)) return 5;
  const std::string saved = read_file(ini);
  if (saved.find("ACTIVE_CDU = R") == std::string::npos) return 6;
  if (logs.messages().back() != "[END]") return 7;

  RecordingComponents later_components;
  Bridge later(ini);
  logs.clear();
  std::thread later_thread([&] { later.run(BridgePorts{backend, later_components, clock, errors, true, {}}); });
  if (termination) {
    later_thread.join();
    if (!later_components.journal.entries().empty() || logs.messages().back() != "[END]") return 8;
  } else {
    if (!eventually([&] { return logs.contains(box_end); }, 5.0)) return 9;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (later_components.journal.contains("link.stop")) return 10;
    later.shutdown_request().set();
    later_thread.join();
  }
  std::raise(signal_number);  // nothing enrolled any more
  if (termination_requested() != termination || interrupt_requested() == termination) return 11;
  std::fputs("shutdown in order\n", stderr);
  return 0;
}

// The handlers are process-wide and a termination request is never forgotten, so each case runs
// in a child process. (Windows reaches the registry through its console handler instead.)
TEST(BridgeSignalDeathTest, InterruptAndTerminationRequestTheOrderlyShutdown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    EXPECT_EXIT(std::_Exit(termination_run(signal_number)), ::testing::ExitedWithCode(0), "shutdown in order");
  }
}

// An interrupt while a served bridge has ended by itself (no unit found) reaches no run: new
// settings start the bridge again, and it runs until quit. 0 when that holds.
int interrupt_between_runs() {
  LogRecorder logs;
  TempDir dir;
  VirtualHidBackend backend;
  backend.present = false;
  RecordingComponents components;
  FakeClock clock;
  std::ostringstream errors;
  Bridge bridge(dir / "larkspan.ini");
  bridge.thread_state().mark_started();
  std::thread thread([&] { bridge.serve(BridgePorts{backend, components, clock, errors, true, {}}); });
  if (!eventually([&] { return !bridge.thread_state().alive(); }, 5.0)) return 1;
  std::raise(SIGINT);
  backend.present = true;
  if (!bridge.request_restart()) return 2;
  if (!eventually([&] { return logs.contains("└─────────────────────────────┘"); }, 5.0)) return 3;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (components.journal.contains("link.stop") || logs.messages().back() == "[END]") return 4;
  if (!bridge.thread_state().alive()) return 5;
  bridge.shutdown_request().set();
  thread.join();
  std::fputs("runs after the interrupt\n", stderr);
  return 0;
}

TEST(BridgeSignalDeathTest, AnInterruptWhileNoRunIsUnderWayStopsNoLaterRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(interrupt_between_runs()), ::testing::ExitedWithCode(0), "runs after the interrupt");
}
#endif

}  // namespace
}  // namespace larkspan::testing
