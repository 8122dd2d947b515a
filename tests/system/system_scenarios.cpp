// The built program against the kernel's USB HID stack: the unit is a USB gadget on the dummy
// host controller, played by the unit emulator on /dev/hidg0; the program finds it through
// the system hidapi and hidraw, and talks to the PSX stand-in on loopback. Run inside the
// virtual machine by scripts/system-test, never by ctest.
//
// The scenarios share one gadget. Start-up, keys and screen share one run of the program, in
// that order; a scenario that ends its run (the unplug) leaves the next one a fresh run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/wait.h>

#include "cdu/display_sender.h"
#include "cdu/embedded_font.h"
#include "cdu/font_payload.h"
#include "cdu/screen_encoding.h"
#include "core/app_info.h"
#include "core/runtime_config.h"
#include "core/utf8.h"
#include "rig.h"

namespace larkspan::system {
namespace {

using Bytes = std::vector<std::uint8_t>;
using larkspan::testing::VirtualDisplay;
using larkspan::testing::VirtualFontHead;

constexpr double START_TIMEOUT = 90.0;  // a cold start under emulation reads Qt over 9p
constexpr double STEP_TIMEOUT = 15.0;

RigPaths& paths() {
  static RigPaths value = RigPaths::from_environment();
  return value;
}

// The program run the next scenario uses: the current one, or a new one when there is none.
std::unique_ptr<Session>& current() {
  static std::unique_ptr<Session> session;
  return session;
}

Session& running_session() {
  static int runs = 0;
  auto& session = current();
  if (!session) {
    session = std::make_unique<Session>(paths(), "run" + std::to_string(++runs));
    session->start(START_TIMEOUT);
  }
  return *session;
}

void end_session() { current().reset(); }

// The display commands the program is built to send at start: both fonts, then the color
// set-up, then the clear, with the time id bytes zeroed.
std::vector<Bytes> expected_startup_commands() {
  auto sections = load_font_commands(EMBEDDED_PFP_FONT_PAYLOAD_B64, PFP_DEST_DEFAULT);
  RuntimeConfig runtime;
  DirectHidDisplaySender sender(nullptr, nullptr, PFP_DEST_DEFAULT, runtime, steady_clock());
  std::vector<Bytes> commands;
  for (const char* section : {"large_head", "large_data", "small_head", "small_data"}) {
    for (const auto& command : sections.at(section)) commands.push_back(command);
  }
  for (const auto& command : sender.pfp_init_commands()) commands.push_back(command);
  for (const auto& command : sender.clear_commands()) commands.push_back(command);
  return commands;
}

Bytes without_time_id(Bytes command) {
  for (std::size_t i = 8; i <= 10 && i < command.size(); ++i) command[i] = 0;
  return command;
}

Bytes light(int type, int value) {
  return {0x02, 0x33, 0xBB, 0x00, 0x00, 0x03, 0x49, static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(value),
          0x00, 0x00, 0x00, 0x00, 0x00};
}

std::string describe(const std::vector<std::string>& texts) {
  std::ostringstream out;
  for (const auto& text : texts) out << "  " << text << "\n";
  return out.str();
}

TEST(UsbSystem, StartUpFindsTheUnitAndSendsTheWholeStartUpStreamInOrder) {
  // The kernel enumerated the gadget as a hidraw device with the unit's ids.
  ASSERT_NE(UsbGadget::hidraw_node(VENDOR_ID, PRODUCT_ID), "");
  Session& session = running_session();
  const auto reports = session.unit.reports();

  // Lights first: both backlights at step 16 (value 180), then the five lights off.
  const std::vector<Bytes> lights = {light(1, 180), light(0, 180), light(3, 0), light(4, 0),
                                     light(5, 0),   light(6, 0),   light(7, 0)};
  ASSERT_GE(reports.size(), lights.size() + 462);
  for (std::size_t i = 0; i < lights.size(); ++i) EXPECT_EQ(reports[i].bytes, lights[i]) << "report " << i;
  // Then 462 command reports, then nothing but screen data up to the client name.
  for (std::size_t i = lights.size(); i < lights.size() + 462; ++i) {
    ASSERT_EQ(reports[i].bytes.size(), 64u) << "report " << i;
    EXPECT_EQ(reports[i].bytes[0], 0xF0) << "report " << i;
  }
  for (std::size_t i = lights.size() + 462; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].bytes[0], 0xF2) << "report " << i;
  }

  // The commands arrived whole and in order: fonts, color set-up, clear.
  const VirtualDisplay& display = session.unit.display();
  EXPECT_TRUE(display.problems().empty()) << describe(display.problems());
  std::vector<Bytes> received;
  for (const auto& command : display.commands()) received.push_back(without_time_id(command));
  std::vector<Bytes> expected;
  for (const auto& command : expected_startup_commands()) expected.push_back(without_time_id(command));
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected) << "the start-up commands differ from the program's own";
  EXPECT_EQ(display.glyphs(1).size(), display.font_head(1).value_or(VirtualFontHead{}).record_count);
  EXPECT_EQ(display.glyphs(2).size(), display.font_head(2).value_or(VirtualFontHead{}).record_count);
  EXPECT_GT(display.glyphs(2).size(), 0u);
  EXPECT_EQ(display.palette_entry(2, 4).value_or(std::array<std::uint8_t, 4>{}),
            (std::array<std::uint8_t, 4>{0x00, 0x00, 0x00, 0xFF}));

  // The welcome screen is what the unit shows until PSX sends a screen.
  EXPECT_EQ(display.screens_received(), 1);
  EXPECT_TRUE(display.screen() == welcome_screen(VERSION));
  EXPECT_EQ(display.row_text(3), "        LARKSPAN        ");

  const auto lines = session.psx.line_texts(1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "clientName=Larkspan - PFP7 CPT");
}

struct KeyCase {
  const char* name;
  std::pair<int, int> position;
  bool line_select;
  std::vector<std::string> lines;
};

TEST(UsbSystem, KeyReportsBecomeKeyLinesPacedTwentyMillisecondsApart) {
  Session& session = running_session();
  const std::vector<KeyCase> cases = {
      {"1", {4, 5}, false, {"Qh401=1"}},
      {"A", {6, 1}, false, {"Qh401=10"}},
      {"Z", {9, 2}, false, {"Qh401=35"}},
      {"LSKL1", {1, 0}, true, {"Qh401=41"}},
      {"LSKR6", {2, 3}, true, {"Qh401=56"}},
      {"EXEC", {4, 0}, false, {"Qh401=40"}},
      {"INIT REF", {2, 4}, false, {"Qh401=57"}},
      {"NAVRAD", {4, 2}, false, {"Qh401=48"}},
      {".", {5, 6}, false, {"Qh401=67"}},
      {"+", {6, 0}, false, {"Qh401=68"}},
      {"/", {9, 5}, false, {"Qh401=38"}},
      {"SP", {9, 3}, false, {"Qh401=36"}},
      {"DEL", {9, 4}, false, {"Qh401=37"}},
      {"CLR", {9, 6}, false, {"Qh401=39", "Qh401=-1"}},
      // The ATC key opens the ALTN page by default: FMC COMM, then LSK L2, then its release.
      {"ATC", {2, 7}, false, {"Qh401=65", "Qh401=42", "Qh401=-1"}},
  };
  session.psx.clear_lines();
  std::vector<std::string> expected;
  std::optional<SteadyTime> first_written;
  for (const auto& key : cases) {
    const SteadyTime written = session.press(key.position, key.line_select);
    if (!first_written) first_written = written;
    expected.insert(expected.end(), key.lines.begin(), key.lines.end());
  }
  ASSERT_TRUE(session.psx.wait_for_line_count(expected.size(), STEP_TIMEOUT)) << "received:\n"
                                                                              << describe(session.psx.line_texts());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nothing more may follow
  const auto lines = session.psx.lines();
  std::vector<std::string> texts;
  texts.reserve(lines.size());
  for (const auto& line : lines) texts.push_back(line.text);
  EXPECT_EQ(texts, expected);
  // The keys were written faster than the link may send them, so the lines are paced 20 ms
  // apart: the last one cannot arrive before (lines - 1) x 20 ms after the first key was
  // written. (Gaps between single lines are no measure here: under emulation the stand-in may
  // read two lines at once.)
  ASSERT_EQ(lines.size(), expected.size());
  const double span = std::chrono::duration<double>(lines.back().at - *first_written).count();
  EXPECT_GE(span, 0.020 * static_cast<double>(lines.size() - 1));
}

// One expected row: its text as drawn, and the look of its non-blank cells.
struct RowCase {
  std::u32string text;
  std::string colors;    // one letter per non-blank cell, or one for all of them
  std::string small;     // "1"/"0" per cell, or one for all of them
  std::string inverted;  // the same, for every cell including blanks
};

TEST(UsbSystem, ABurstOfScreenLinesBecomesOneFrameOfTheExpectedCells) {
  Session& session = running_session();
  const std::vector<std::string> lines = {"SYSTEM TEST",
                                          "<ACT> ROUTE",
                                          "1o 2b 3l 4r",
                                          "INVERTED",
                                          "MIXED                   +-+-+",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "",
                                          "SCRATCH_PAD"};
  const std::vector<std::string> colors = {"g", "", "c", "yyyyyyyy", "amrbg", "", "", "", "", "", "", "", "", "w"};
  // Row 0 and 13 are large without size marks, row 1 and 3 small; "y" inverts the whole row
  // (the color line is padded with its last letter), blanks included.
  const std::vector<std::pair<int, RowCase>> rows = {
      {0, {U"SYSTEM TEST", "g", "0", "0"}},   {1, {U"<ACT> ROUTE", "w", "1", "0"}},
      {2, {U"1° 2☐ 3← 4→", "c", "0", "0"}},   {3, {U"INVERTED", "w", "1", "1"}},
      {4, {U"MIXED", "amrog", "01010", "0"}}, {13, {U"SCRATCH PAD", "w", "0", "0"}},
  };
  std::vector<DisplayCell> expected = make_blank_display();
  for (const auto& [row, row_case] : rows) {
    int non_blank = 0;
    for (std::size_t column = 0; column < 24; ++column) {
      DisplayCell& cell = expected[static_cast<std::size_t>(row) * 24 + column];
      cell.inverted = row_case.inverted == "1";
      if (column >= row_case.text.size() || row_case.text[column] == U' ') continue;
      const auto pick = [&](const std::string& values) {
        return values.size() == 1 ? values[0] : values[static_cast<std::size_t>(non_blank)];
      };
      cell.character = row_case.text[column];
      cell.color = pick(row_case.colors);
      cell.small = pick(row_case.small) == '1';
      ++non_blank;
    }
  }

  const int before = session.unit.display().screens_received();
  session.send_screen(lines, colors);
  const bool shown = session.unit.wait_until([&] { return session.unit.display().screen() == expected; }, STEP_TIMEOUT);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a second frame would be here by now
  const VirtualDisplay& display = session.unit.display();
  EXPECT_TRUE(shown) << "rows shown:\n"
                     << [&] {
                          std::vector<std::string> texts;
                          texts.reserve(14);
                          for (int row = 0; row < 14; ++row) texts.push_back(display.row_text(row));
                          return describe(texts);
                        }();
  EXPECT_EQ(display.screens_received(), before + 1);
  EXPECT_TRUE(display.problems().empty()) << describe(display.problems());
}

std::string ini_value(const std::string& text, const std::string& key) {
  const std::regex line("^\\s*" + key + "\\s*=\\s*(\\S*)\\s*$", std::regex::icase | std::regex::multiline);
  std::smatch match;
  return std::regex_search(text, match, line) ? match[1].str() : "";
}

TEST(UsbSystem, UnplugEndsTheBridgeWithTheSettingsSavedAndTheWindowOpen) {
  Session& session = running_session();
  // Something to save: one brightness step up, and the right CDU made active.
  session.psx.clear_lines();
  session.press({3, 2});  // BRT+
  ASSERT_TRUE(session.unit.wait_until(
      [&] {
        return session.unit.lights() == std::map<int, int>{{0, 191}, {1, 191}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}};
      },
      STEP_TIMEOUT));
  ASSERT_TRUE(session.psx.send("Qs75=CDU-R\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  session.press({4, 5});  // "1", now for the right CDU
  ASSERT_TRUE(session.psx.wait_for_line("Qh403=1", STEP_TIMEOUT)) << describe(session.psx.line_texts());

  session.gadget.unplug();
  EXPECT_TRUE(session.unit.wait_until([&] { return session.unit.gone(); }, STEP_TIMEOUT));
  EXPECT_TRUE(UsbGadget::wait_for_hidraw(VENDOR_ID, PRODUCT_ID, false, STEP_TIMEOUT));
  // The status log, as the program keeps it in larkspan.log beside its settings file.
  EXPECT_TRUE(session.program.wait_for_log_line("[HID] CDU disconnected", STEP_TIMEOUT)) << session.program.log_text();
  EXPECT_TRUE(session.program.wait_for_log_line("[END] Please restart", STEP_TIMEOUT)) << session.program.log_text();
  // The bridge has ended: the runtime settings are saved, the PSX link is closed.
  EXPECT_TRUE(session.unit.wait_until([&] { return !session.psx.connected(); }, STEP_TIMEOUT));
  const std::string settings = session.program.settings_text();
  EXPECT_EQ(ini_value(settings, "ACTIVE_CDU"), "R") << settings;
  EXPECT_EQ(ini_value(settings, "BRIGHTNESS"), "17") << settings;
  EXPECT_EQ(ini_value(settings, "PID"), "BB37") << "the user's own lines stay";
  // The window stays open after a disconnect: the process does not end by itself, and the
  // link does not come back.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(session.program.alive());
  EXPECT_EQ(session.psx.connection_count(), 1);

  // Plugged in again for the next scenario, which starts a run of its own.
  const UsbGadget gadget = session.gadget;
  end_session();
  gadget.plug();
  EXPECT_TRUE(UsbGadget::wait_for_hidraw(VENDOR_ID, PRODUCT_ID, true, STEP_TIMEOUT));
}

bool has_line(const larkspan::testing::PsxStandIn& psx, const std::string& text) {
  const auto lines = psx.line_texts();
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST(UsbSystem, TwoRunsDriveTwoUnitsAndAThirdFindsItsUnitInUse) {
  end_session();
  // One user's runs: one home folder, under which each run locks its unit, though each has an
  // XDG_RUNTIME_DIR of its own (a run from the desktop, one from cron or ssh).
  const auto home = paths().work / "shared-home";
  const std::string in_use = "[HID] the CDU is in use by another Larkspan";

  Session captain(paths(), "captain", UnitSetup{"BB37", "PFP7 CPT", ""});
  Session second(paths().second_unit(), "second-unit", UnitSetup{"BB38", "PFP4 CPT", ""});
  captain.program.use_home(home);
  second.program.use_home(home);
  captain.start(START_TIMEOUT);
  second.start(START_TIMEOUT);

  // A key on each unit reaches its own stand-in only.
  captain.psx.clear_lines();
  second.psx.clear_lines();
  captain.press({4, 5});  // "1"
  second.press({6, 1});   // "A"
  ASSERT_TRUE(captain.psx.wait_for_line("Qh401=1", STEP_TIMEOUT)) << describe(captain.psx.line_texts());
  ASSERT_TRUE(second.psx.wait_for_line("Qh401=10", STEP_TIMEOUT)) << describe(second.psx.line_texts());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(has_line(captain.psx, "Qh401=10"));
  EXPECT_FALSE(has_line(second.psx, "Qh401=1"));

  // A third run set up for the captain's unit finds it taken and never reaches its simulator.
  larkspan::testing::PsxStandIn third_psx;
  const std::string third_settings =
      "[PSX]\nhost = 127.0.0.1\nport = " + std::to_string(third_psx.port()) + "\n\n[FMC]\nPID = BB37\n";
  {
    ProgramRun third(paths().program, paths().work / "third");
    third.use_home(home);
    third.start(third_settings);
    EXPECT_TRUE(third.wait_for_log_line(in_use, START_TIMEOUT)) << third.log_text() << third.output_text();
    EXPECT_EQ(third.log_text().find("[ERROR] WINCTRL CDU not found."), std::string::npos) << third.log_text();
    EXPECT_TRUE(third.alive());
    EXPECT_EQ(third_psx.connection_count(), 0);
  }
  // The captain's run goes on.
  captain.psx.clear_lines();
  captain.press({6, 1});
  EXPECT_TRUE(captain.psx.wait_for_line("Qh401=10", STEP_TIMEOUT)) << describe(captain.psx.line_texts());

  // Killed, the captain's run leaves no lock behind: the next run takes the unit.
  captain.program.signal(SIGKILL);
  captain.program.stop();
  ProgramRun after(paths().program, paths().work / "after-kill");
  after.use_home(home);
  after.start(third_settings);
  EXPECT_TRUE(third_psx.wait_for_line("clientName=Larkspan - PFP7 CPT", START_TIMEOUT))
      << after.log_text() << after.output_text();
  EXPECT_FALSE(after.wait_for_log_line(in_use, 0.0)) << after.log_text();
}

// The reports since `from`: the lights' start (backlights at `backlight`, five lights off),
// the 462 command reports of the fonts, color set-up and clear, then screen data only.
void expect_start_up_stream(const std::vector<ReadReport>& reports, std::size_t from, int backlight) {
  const std::vector<Bytes> lights = {light(1, backlight), light(0, backlight), light(3, 0), light(4, 0),
                                     light(5, 0),         light(6, 0),         light(7, 0)};
  ASSERT_GE(reports.size(), from + lights.size() + 462);
  for (std::size_t i = 0; i < lights.size(); ++i) EXPECT_EQ(reports[from + i].bytes, lights[i]) << "report " << i;
  for (std::size_t i = from + lights.size(); i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].bytes[0], i < from + lights.size() + 462 ? 0xF0 : 0xF2) << "report " << i - from;
  }
}

const std::string WAITING_LINE = "[HID] waiting for the CDU (VID=4098 PID=BB37)";

// How often `message` stands as a whole line in the program's status log.
int log_line_count(const ProgramRun& program, const std::string& message) {
  std::istringstream lines(program.log_text());
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    count += line == message ? 1 : 0;
  }
  return count;
}

TEST(UsbSystem, ReconnectTakesTheUnitBackAfterAnUnplugWithTheCurrentScreen) {
  end_session();
  Session session(paths(), "reconnect");
  session.start(START_TIMEOUT, "RECONNECT = yes\n");
  session.send_screen({"BEFORE THE UNPLUG"});
  ASSERT_TRUE(
      session.unit.wait_until([&] { return session.unit.display().row_text(0).starts_with("BEFORE"); }, STEP_TIMEOUT));

  session.gadget.unplug();
  EXPECT_TRUE(session.unit.wait_until([&] { return session.unit.gone(); }, STEP_TIMEOUT));
  EXPECT_TRUE(session.program.wait_for_log_line("[HID] CDU disconnected", STEP_TIMEOUT)) << session.program.log_text();
  EXPECT_TRUE(session.program.wait_for_log_line(WAITING_LINE, STEP_TIMEOUT)) << session.program.log_text();
  // While the unit is away the link stays up and keeps what PSX sends.
  session.send_screen({"SENT WHILE AWAY"});
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(session.program.alive());
  EXPECT_TRUE(session.psx.connected());
  EXPECT_EQ(session.psx.connection_count(), 1);

  session.unit.close();
  const std::size_t mark = session.unit.report_count();
  const int screens = session.unit.display().screens_received();
  session.gadget.plug();
  ASSERT_TRUE(session.unit.open(STEP_TIMEOUT));
  EXPECT_TRUE(session.unit.wait_until([&] { return session.unit.display().row_text(0).starts_with("SENT WHILE AWAY"); },
                                      STEP_TIMEOUT))
      << session.program.log_text();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  expect_start_up_stream(session.unit.reports(), mark, 180);
  EXPECT_EQ(session.unit.display().screens_received(), screens + 1) << "the current frame, no welcome screen";
  const VirtualDisplay& display = session.unit.display();
  // The second start-up stream carries the same commands as the first.
  const auto commands = display.commands();
  const auto expected = expected_startup_commands();
  ASSERT_EQ(commands.size(), 2 * expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(without_time_id(commands[expected.size() + i]), without_time_id(expected[i])) << "command " << i;
  }

  session.psx.clear_lines();
  session.press({4, 5});  // "1"
  EXPECT_TRUE(session.psx.wait_for_line("Qh401=1", STEP_TIMEOUT)) << describe(session.psx.line_texts());

  // A termination request while it waits again ends the bridge at once with the settings
  // saved, and then the program, with status 0.
  session.gadget.unplug();
  EXPECT_TRUE(session.unit.wait_until([&] { return session.unit.gone(); }, STEP_TIMEOUT));
  EXPECT_TRUE(session.unit.wait_until([&] { return log_line_count(session.program, WAITING_LINE) == 2; }, STEP_TIMEOUT))
      << session.program.log_text();
  session.program.signal(SIGTERM);
  EXPECT_TRUE(session.program.wait_for_log_line("[END]", 3.0)) << session.program.log_text();
  EXPECT_EQ(ini_value(session.program.settings_text(), "BRIGHTNESS"), "16");
  EXPECT_TRUE(session.unit.wait_until([&] { return !session.program.alive(); }, 3.0)) << "the program ended by itself";
  const int status = session.program.stop(5.0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  session.unit.close();
  session.gadget.plug();
  EXPECT_TRUE(UsbGadget::wait_for_hidraw(VENDOR_ID, PRODUCT_ID, true, STEP_TIMEOUT));
}

TEST(UsbSystem, ReconnectWaitsForAUnitThatIsAbsentAtStart) {
  end_session();
  Session session(paths(), "absent");
  session.gadget.unplug();
  ASSERT_TRUE(UsbGadget::wait_for_hidraw(VENDOR_ID, PRODUCT_ID, false, STEP_TIMEOUT));
  session.launch("RECONNECT = yes\n");
  EXPECT_TRUE(session.program.wait_for_log_line("[ERROR] WINCTRL CDU not found.", START_TIMEOUT))
      << session.program.output_text();
  EXPECT_TRUE(session.program.wait_for_log_line(WAITING_LINE, STEP_TIMEOUT)) << session.program.log_text();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(session.program.alive());
  EXPECT_EQ(session.psx.connection_count(), 0) << "the link starts with the unit";

  session.gadget.plug();
  ASSERT_TRUE(session.unit.open(STEP_TIMEOUT));
  session.wait_for_client_name(START_TIMEOUT);
  ASSERT_TRUE(session.unit.wait_until([&] { return session.unit.display().screens_received() >= 1; }, STEP_TIMEOUT));
  expect_start_up_stream(session.unit.reports(), 0, 180);
  EXPECT_EQ(session.unit.display().row_text(3), "        LARKSPAN        ");
  EXPECT_TRUE(session.unit.display().problems().empty()) << describe(session.unit.display().problems());

  session.psx.clear_lines();
  session.press({4, 5});  // "1"
  EXPECT_TRUE(session.psx.wait_for_line("Qh401=1", STEP_TIMEOUT)) << describe(session.psx.line_texts());
}

}  // namespace
}  // namespace larkspan::system
