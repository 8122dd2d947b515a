// The Windows program as Windows runs it: the packaged larkspan.exe (the ZIP and the installer
// that ./scripts/package-windows makes) under Wine on an X display, with the PSX stand-in on the
// loopback and, where a unit is needed, the stand-in hidapi DLL in place of hidapi's (Wine has
// no USB). Run by scripts/test-windows-program, never by ctest.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cdu/screen_encoding.h"
#include "core/app_info.h"
#include "core/status_log.h"
#include "os/ini_file.h"
#include "support/psx_standin.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"
#include "support/wait.h"
#include "ui/window_layout.h"
#include "wine_session.h"

namespace larkspan::windows {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using larkspan::testing::eventually;
using larkspan::testing::PsxStandIn;
using larkspan::testing::read_file;
using larkspan::testing::VirtualDisplay;

constexpr double START_TIMEOUT = 60.0;  // a first start under Wine sets up its configuration
constexpr double STEP_TIMEOUT = 15.0;
const std::string TITLE = "Larkspan - PFP7 CPT";
// The reports of a start: both backlights and the five lights, then the fonts, the color set-up
// and the clear as display commands.
constexpr std::size_t LIGHT_REPORTS = 7;
constexpr std::size_t STARTUP_COMMAND_REPORTS = 462;

const WinePaths& paths() {
  static const WinePaths value = WinePaths::from_environment();
  return value;
}

Bytes key_report(std::initializer_list<std::pair<int, int>> keys) {
  Bytes report(17, 0);
  report[0] = 0x01;
  for (auto [byte, bit] : keys) report[static_cast<std::size_t>(byte)] |= static_cast<std::uint8_t>(1u << bit);
  return report;
}

// A fresh copy of the ZIP's tree in `folder`; its bin/ folder.
fs::path unpack_zip(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  if (!run_command({"/usr/bin/unzip", "-q", paths().zip.string(), "-d", folder.string()}, 120)) {
    throw std::runtime_error("unzip failed");
  }
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (fs::exists(entry.path() / "bin" / "larkspan.exe")) return entry.path() / "bin";
  }
  throw std::runtime_error("no bin/larkspan.exe in the ZIP");
}

// Clicks one of the full window's buttons, found where the window's layout puts it.
void click_button(const XWindow& window, WindowButton button) {
  const auto layout = window_layout(window.width, window.height, WindowState{});
  const auto bounds = button_bounds(layout, button);
  ASSERT_TRUE(bounds.has_value());
  ASSERT_TRUE(click_in_window(window, (bounds->x1 + bounds->x2) / 2, (bounds->y1 + bounds->y2) / 2));
}

// A value of the [FMC] section in the settings file, as the program reads it; empty when absent.
std::string fmc_setting(const fs::path& settings, const std::string& key) {
  return ini_lookup(parse_ini(read_file(settings), settings), "FMC", key, "");
}

// One run of a packaged larkspan.exe with the stand-in unit and the PSX stand-in.
struct UnitRun {
  UnitRun(const fs::path& exe_folder, const fs::path& unit_folder, const std::string& name)
      : unit(unit_folder), program(paths(), paths().work / (name + "-output.txt")), exe(exe_folder / "larkspan.exe") {
    fs::copy_file(paths().fake_hidapi, exe_folder / "libhidapi.dll", fs::copy_options::overwrite_existing);
  }
  ~UnitRun() { program.kill(); }

  // Starts the program, or with `console` set, console_ctrl.exe with the program on its console.
  void start(const fs::path& settings_file, const std::vector<std::string>& console = {}) {
    std::ofstream(settings_file, std::ios::binary | std::ios::trunc)
        << "[PSX]\nhost = 127.0.0.1\nport = " << psx.port() << "\n";
    const std::map<std::string, std::string> environment{{"LARKSPAN_FAKE_UNIT_DIR", windows_path(unit.folder())}};
    if (console.empty()) {
      program.start(exe, {}, exe.parent_path(), environment);
    } else {
      std::vector<std::string> args(console.begin() + 1, console.end());
      args.push_back(windows_path(exe));
      program.start(console.front(), args, exe.parent_path(), environment);
    }
  }

  // Waits until the link has sent its client name; fails with the program's output if not.
  void wait_until_linked() {
    ASSERT_TRUE(psx.wait_for_line("clientName=Larkspan - PFP7 CPT", START_TIMEOUT)) << program.output();
  }

  // A key as the unit reports it: two reports down (a key other than a line-select key counts
  // from its second report), then released.
  void press(std::pair<int, int> key) {
    unit.push_input(key_report({key}));
    unit.push_input(key_report({key}));
    unit.push_input(key_report({}));
  }

  std::unique_ptr<VirtualDisplay> display() const {
    auto display = std::make_unique<VirtualDisplay>();
    display->feed_all(unit.written());
    return display;
  }

  PsxStandIn psx;
  FakeUnitFolder unit;
  WineProcess program;
  fs::path exe;
};

// Without a unit (the real hidapi DLL; Wine has no USB): the seven "not found" lines in the log
// file beside the program and in the window, and the window's button ends the program.
TEST(WindowsProgram, WithoutAUnitLogsTheNotFoundLinesAndItsButtonEndsIt) {
  const fs::path bin = unpack_zip(paths().work / "no-unit");
  WineProcess program(paths(), paths().work / "no-unit-output.txt");
  program.start(bin / "larkspan.exe", {}, bin);

  const auto window = find_window(TITLE, START_TIMEOUT);
  ASSERT_TRUE(window.has_value()) << program.output();
  const double seconds_to_window =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - program.started_at()).count();
  std::cout << "start to window under Wine: " << seconds_to_window << " s" << std::endl;

  const fs::path log = bin / "larkspan.log";
  ASSERT_TRUE(
      wait_for_line_in(log, "[ERROR] Also check that the CDU is connected and visible in Windows.", STEP_TIMEOUT))
      << read_file(log) << program.output();
  const std::string text = read_file(log);
  for (const char* line : {"[ERROR] WINCTRL CDU not found.", "[ERROR] Expected VID=4098 PID=BB37",
                           "[ERROR] Check the [FMC] pid setting in larkspan.ini."}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // The log file begins with the status header (the program's name and version).
  std::string lf_text = text;
  lf_text.erase(std::remove(lf_text.begin(), lf_text.end(), '\r'), lf_text.end());
  EXPECT_EQ(lf_text.rfind(header_text() + "\nStarting...\n", 0), 0u) << text.substr(0, 200);
  EXPECT_GE(save_window_picture(*window, paths().work / "no-unit-window.png"), 8) << "the window is not drawn";
  // The bridge has ended, so the last button reads "Close" and ends the program.
  click_button(*window, WindowButton::Quit);
  const auto status = program.wait(STEP_TIMEOUT);
  ASSERT_TRUE(status.has_value()) << "still running after its Close button";
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(fs::exists(bin / "larkspan.ini")) << "a run without its unit writes no settings";
}

// A second start with the same settings file (the Start menu twice) brings the first run's
// window to the front through its channel and ends at once with status 0, saying so; the first
// run goes on.
TEST(WindowsProgram, ASecondStartBringsTheFirstToTheFrontAndEnds) {
  const fs::path bin = unpack_zip(paths().work / "second-start");
  WineProcess first(paths(), paths().work / "second-start-first.txt");
  first.start(bin / "larkspan.exe", {}, bin);
  const auto window = find_window(TITLE, START_TIMEOUT);
  ASSERT_TRUE(window.has_value()) << first.output();

  WineProcess second(paths(), paths().work / "second-start-second.txt");
  second.start(bin / "larkspan.exe", {}, bin);
  const auto status = second.wait(STEP_TIMEOUT);
  ASSERT_TRUE(status.has_value()) << "the second start did not end";
  EXPECT_EQ(*status, 0);
  EXPECT_NE(second.output().find("Larkspan already runs with "), std::string::npos) << second.output();
  const fs::path log = bin / "larkspan.log";
  EXPECT_TRUE(wait_for_line_in(log, "[RUN] Another start with this settings file: the window is brought to the front",
                               STEP_TIMEOUT))
      << read_file(log);
  EXPECT_TRUE(first.alive());

  click_button(*window, WindowButton::Quit);
  const auto first_status = first.wait(STEP_TIMEOUT);
  ASSERT_TRUE(first_status.has_value()) << "still running after its Close button";
  EXPECT_EQ(*first_status, 0);
}

// With the stand-in unit: the whole start-up stream, a key to the simulator, a screen to the
// unit, the window drawn, and Quit saving the settings beside the portable program.
TEST(WindowsProgram, DrivesTheUnitEndToEndAndQuitSavesTheSettings) {
  const fs::path bin = unpack_zip(paths().work / "with-unit");
  UnitRun run(bin, paths().work / "with-unit-fake", "with-unit");
  run.start(bin / "larkspan.ini");
  run.wait_until_linked();

  // The start-up stream: lights, the 462 command reports, then the welcome screen as its first
  // screen.
  const auto reports = run.unit.written();
  ASSERT_GE(reports.size(), LIGHT_REPORTS + STARTUP_COMMAND_REPORTS + 1);
  EXPECT_EQ(reports[0], (Bytes{0x02, 0x33, 0xBB, 0x00, 0x00, 0x03, 0x49, 0x01, 180, 0, 0, 0, 0, 0}));
  for (std::size_t i = LIGHT_REPORTS; i < LIGHT_REPORTS + STARTUP_COMMAND_REPORTS; ++i) {
    ASSERT_EQ(reports[i].size(), 64u) << "report " << i;
    ASSERT_EQ(reports[i][0], 0xF0) << "report " << i;
  }
  VirtualDisplay first;
  std::size_t fed = 0;
  while (first.screens_received() == 0 && fed < reports.size()) first.feed(reports[fed++]);
  EXPECT_TRUE(first.problems().empty());
  EXPECT_TRUE(first.screen() == welcome_screen(VERSION)) << first.row_text(3);

  // A key on the unit reaches the simulator as its key line.
  run.psx.clear_lines();
  run.press({6, 1});  // A
  EXPECT_TRUE(run.psx.wait_for_line("Qh401=10", STEP_TIMEOUT)) << run.program.output();

  // A screen from the simulator reaches the unit.
  std::string burst;
  for (int row = 0; row < 14; ++row)
    burst += "Qs" + std::to_string(62 + row) + "=" + (row == 0 ? "WINE TEST" : "") + "\n";
  ASSERT_TRUE(run.psx.send(burst));
  eventually([&] { return run.display()->row_text(0).rfind("WINE TEST", 0) == 0; }, 15.0,
             std::chrono::milliseconds(50));
  EXPECT_EQ(run.display()->row_text(0), "WINE TEST               ");
  EXPECT_TRUE(run.display()->problems().empty());

  // The window is drawn; Quit ends the bridge in order and the program with it.
  const auto window = find_window(TITLE, STEP_TIMEOUT);
  ASSERT_TRUE(window.has_value());
  EXPECT_GE(save_window_picture(*window, paths().work / "with-unit-window.png"), 8) << "the window is not drawn";
  click_button(*window, WindowButton::Quit);
  const auto status = run.program.wait(STEP_TIMEOUT);
  ASSERT_TRUE(status.has_value()) << "still running after Quit";
  EXPECT_EQ(*status, 0);
  const fs::path settings = bin / "larkspan.ini";
  EXPECT_EQ(fmc_setting(settings, "ACTIVE_CDU"), "L") << read_file(settings);
  EXPECT_EQ(fmc_setting(settings, "BRIGHTNESS"), "16") << read_file(settings);
  EXPECT_TRUE(wait_for_line_in(bin / "larkspan.log", "[END]", 1.0));
  // The unit was left dark: the last light reports set both backlights to 0.
  const auto last = run.unit.written();
  const auto dark =
      std::count_if(last.end() - std::min<std::ptrdiff_t>(40, static_cast<std::ptrdiff_t>(last.size())), last.end(),
                    [](const Bytes& r) { return r.size() == 14 && r[0] == 0x02 && r[8] == 0; });
  EXPECT_GE(dark, 2);
}

// A logoff or shutdown, as wineboot's end of session sends it (WM_QUERYENDSESSION, then
// WM_ENDSESSION, then the process is ended): the bridge ends in order before that.
TEST(WindowsProgram, EndOfSessionEndsTheBridgeInOrder) {
  const fs::path bin = unpack_zip(paths().work / "end-session");
  UnitRun run(bin, paths().work / "end-session-fake", "end-session");
  run.start(bin / "larkspan.ini");
  run.wait_until_linked();
  ASSERT_TRUE(find_window(TITLE, STEP_TIMEOUT).has_value());

  WineProcess end_session(paths(), paths().work / "end-session-wineboot.txt");
  end_session.start("wineboot", {"--end-session"}, paths().work);
  const auto status = run.program.wait(STEP_TIMEOUT);
  ASSERT_TRUE(status.has_value()) << "still running after the end of the session";
  end_session.wait(STEP_TIMEOUT);
  EXPECT_TRUE(wait_for_line_in(bin / "larkspan.log", "[END]", 1.0)) << read_file(bin / "larkspan.log");
  const fs::path settings = bin / "larkspan.ini";
  EXPECT_EQ(fmc_setting(settings, "ACTIVE_CDU"), "L") << read_file(settings);
  EXPECT_EQ(fmc_setting(settings, "BRIGHTNESS"), "16") << read_file(settings);
}

// A console control event (Ctrl+C in the console the program was started from) goes
// through the program's console handler: the bridge ends in order, and the window stays with
// "Close" as after an interrupt. (Wine never raises the console-close event itself.)
TEST(WindowsProgram, AConsoleControlEventEndsTheBridgeInOrder) {
  const fs::path bin = unpack_zip(paths().work / "console");
  UnitRun run(bin, paths().work / "console-fake", "console");
  const fs::path trigger = paths().work / "console-break";
  const fs::path console = paths().fake_hidapi.parent_path() / "console_ctrl.exe";
  run.start(bin / "larkspan.ini", {console.string(), windows_path(trigger)});
  run.wait_until_linked();
  const auto window = find_window(TITLE, STEP_TIMEOUT);
  ASSERT_TRUE(window.has_value());

  std::ofstream(trigger) << "break\n";
  EXPECT_TRUE(wait_for_line_in(bin / "larkspan.log", "[END]", STEP_TIMEOUT)) << read_file(bin / "larkspan.log");
  const fs::path settings = bin / "larkspan.ini";
  EXPECT_EQ(fmc_setting(settings, "ACTIVE_CDU"), "L") << read_file(settings);
  EXPECT_TRUE(run.program.alive()) << "an interrupt leaves the window to the user";
  ASSERT_TRUE(find_window(TITLE, 1.0).has_value());
  click_button(*window, WindowButton::Quit);
  const auto status = run.program.wait(STEP_TIMEOUT);
  ASSERT_TRUE(status.has_value()) << "still running after its Close button";
  EXPECT_EQ(*status, 0);
}

// The installer: silent, per user, its copy runs and keeps its settings per user; the
// uninstaller removes what was installed and leaves the settings.
TEST(WindowsInstaller, InstallsSilentlyRunsAndUninstallsKeepingTheSettings) {
  const fs::path install = paths().local_appdata() / "Programs" / "Larkspan";
  const fs::path shortcut = paths().appdata() / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Larkspan.lnk";
  fs::remove_all(install);

  WineProcess installer(paths(), paths().work / "installer-output.txt");
  installer.start(paths().installer, {"/S"}, paths().work);
  const auto installed = installer.wait(120);
  ASSERT_TRUE(installed.has_value()) << "the installer did not finish";
  EXPECT_EQ(*installed, 0);
  for (const char* file : {"bin/larkspan.exe", "bin/Qt6Core.dll", "bin/Qt6Gui.dll", "bin/Qt6Widgets.dll",
                           "bin/platforms/qwindows.dll", "bin/libhidapi.dll", "bin/libstdc++-6.dll",
                           "bin/libgcc_s_seh-1.dll", "bin/libwinpthread-1.dll", "Uninstall.exe", "LICENSE.txt"}) {
    EXPECT_TRUE(fs::exists(install / file)) << file << " not installed";
  }
  EXPECT_TRUE(fs::exists(shortcut)) << "no Start-menu entry";

  // The installed program reports its version.
  WineProcess version(paths(), paths().work / "installed-version.txt");
  version.start(install / "bin" / "larkspan.exe", {"--version"}, paths().work);
  ASSERT_TRUE(version.wait(START_TIMEOUT).has_value());
  EXPECT_NE(version.output().find(VERSION), std::string::npos) << version.output();

  // Run with a unit, then Quit: the settings go to the user's folder, not the program's.
  const fs::path settings = paths().appdata() / "Larkspan" / "larkspan.ini";
  fs::remove_all(settings.parent_path());
  fs::create_directories(settings.parent_path());
  {
    UnitRun run(install / "bin", paths().work / "installed-fake", "installed");
    run.start(settings);
    run.wait_until_linked();
    const auto window = find_window(TITLE, STEP_TIMEOUT);
    ASSERT_TRUE(window.has_value());
    click_button(*window, WindowButton::Quit);
    ASSERT_TRUE(run.program.wait(STEP_TIMEOUT).has_value());
  }
  EXPECT_EQ(fmc_setting(settings, "ACTIVE_CDU"), "L") << read_file(settings);
  EXPECT_FALSE(fs::exists(install / "bin" / "larkspan.ini"));

  WineProcess uninstaller(paths(), paths().work / "uninstaller-output.txt");
  uninstaller.start(install / "Uninstall.exe", {"/S"}, paths().work);
  uninstaller.wait(60);
  // The uninstaller runs from a copy of itself, so the files go a little after it returns.
  eventually([&] { return !fs::exists(install); }, 60.0, std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(install)) << "the install folder is still there";
  EXPECT_FALSE(fs::exists(shortcut));
  EXPECT_TRUE(fs::exists(settings)) << "the uninstaller removed the user's settings";
}

}  // namespace
}  // namespace larkspan::windows
