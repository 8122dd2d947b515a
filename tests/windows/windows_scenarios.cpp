// The Windows program as Windows runs it: the packaged larkspan.exe (the ZIP and the installer
// that ./scripts/package-windows makes) under Wine on an X display, with the PSX stand-in on the
// loopback and, where a unit is needed, the stand-in hidapi DLL in place of hidapi's (Wine has
// no USB). Run by scripts/test-windows-program, never by ctest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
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
using larkspan::testing::write_file;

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

// Every file under `root`, by its path relative to it.
std::vector<std::string> files_under(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(root).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The files of `root` that are not in `reference` as they are there (missing or other bytes).
std::vector<std::string> differing_files(const fs::path& root, const fs::path& reference) {
  std::vector<std::string> differing;
  for (const auto& file : files_under(reference)) {
    if (!fs::exists(root / file) || read_file(root / file) != read_file(reference / file)) differing.push_back(file);
  }
  return differing;
}

// The installer's folder and its entry in the user's programs, as the installer names them.
const fs::path& install_folder() {
  static const fs::path folder = paths().local_appdata() / "Programs" / "Larkspan";
  return folder;
}
constexpr const char* UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Larkspan";
constexpr const char* RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* MARK_KEY = "HKCU\\Software\\Larkspan\\Autostart";

// Runs a Windows program to its end; its exit status, or nullopt on time-out.
std::optional<int> run_to_end(const fs::path& program, const std::vector<std::string>& args, const std::string& name,
                              double timeout_seconds = 120) {
  WineProcess process(paths(), paths().work / (name + "-output.txt"));
  process.start(program, args, paths().work);
  return process.wait(timeout_seconds);
}

// A value of this user's registry as reg.exe shows it; nullopt when there is none.
std::optional<std::string> registry_value(const std::string& key, const std::string& name) {
  const auto out = run_command({paths().wine_run.string(), "reg", "query", key, "/v", name}, 30);
  if (!out) return std::nullopt;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string start = "    " + name + "    REG_SZ    ";
    if (line.rfind(start, 0) == 0) return line.substr(start.size());
  }
  return std::nullopt;
}

bool registry_key_exists(const std::string& key) {
  return run_command({paths().wine_run.string(), "reg", "query", key}, 30).has_value();
}

void set_registry_value(const std::string& key, const std::string& name, const std::string& value) {
  ASSERT_TRUE(run_command({paths().wine_run.string(), "reg", "add", key, "/v", name, "/d", value, "/f"}, 30));
}

void delete_registry_value(const std::string& key, const std::string& name) {
  run_command({paths().wine_run.string(), "reg", "delete", key, "/v", name, "/f"}, 30);
}

// A fresh installation: whatever an earlier test left is removed first.
void install_afresh() {
  fs::remove_all(install_folder());
  const auto installed = run_to_end(paths().installer, {"/S"}, "fresh-install");
  ASSERT_EQ(installed, 0) << "the installer failed";
  ASSERT_TRUE(fs::exists(install_folder() / "bin" / "larkspan.exe"));
}

// One run of a packaged larkspan.exe with the stand-in unit and the PSX stand-in.
struct UnitRun {
  UnitRun(const fs::path& exe_folder, const fs::path& unit_folder, const std::string& name)
      : unit(unit_folder), program(paths(), paths().work / (name + "-output.txt")), exe(exe_folder / "larkspan.exe") {
    fs::copy_file(paths().fake_hidapi, exe_folder / "libhidapi.dll", fs::copy_options::overwrite_existing);
  }
  ~UnitRun() { program.kill(); }

  // Starts the program, or with `console` set, console_ctrl.exe with the program on its console.
  // `more_settings` is added to the settings file.
  void start(const fs::path& settings_file, const std::vector<std::string>& console = {},
             const std::string& more_settings = "") {
    std::ofstream(settings_file, std::ios::binary | std::ios::trunc)
        << "[PSX]\nhost = 127.0.0.1\nport = " << psx.port() << "\n"
        << more_settings;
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

// The ZIP (the installer holds the same files): every DLL is named in the notices with its
// licence, every licence text they name is there and is that licence, and the notices say where
// Qt's source is. No Wine needed.
TEST(WindowsPackages, HoldEveryBundledComponentsLicence) {
  const fs::path root = unpack_zip(paths().work / "licences").parent_path();
  const std::string notices = read_file(root / "THIRD-PARTY-NOTICES.txt");
  ASSERT_FALSE(notices.empty()) << "no THIRD-PARTY-NOTICES.txt";
  int dlls = 0;
  for (std::string file : files_under(root)) {
    if (!file.ends_with(".dll")) continue;
    ++dlls;
    std::replace(file.begin(), file.end(), '/', '\\');
    EXPECT_NE(notices.find(file), std::string::npos) << file << " is not in THIRD-PARTY-NOTICES.txt";
  }
  EXPECT_GE(dlls, 9);
  // Each "licenses\\<file>" the notices name.
  std::vector<std::string> named;
  for (std::size_t at = notices.find("licenses\\"); at != std::string::npos; at = notices.find("licenses\\", at + 1)) {
    std::size_t end = at + 9;
    while (end < notices.size() && (std::isalnum(static_cast<unsigned char>(notices[end])) != 0 ||
                                    notices[end] == '-' || notices[end] == '.' || notices[end] == '_')) {
      ++end;
    }
    std::string file = notices.substr(at + 9, end - at - 9);
    while (!file.empty() && file.back() == '.') file.pop_back();  // the sentence's full stop
    named.push_back(file);
  }
  EXPECT_GE(named.size(), 7u);
  for (const auto& file : named) EXPECT_TRUE(fs::exists(root / "licenses" / file)) << file;
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"LICENSE.txt", "MIT License"},
      {"B612-OFL.txt", "SIL OPEN FONT LICENSE Version 1.1"},
      {"licenses/LGPL-3.0.txt", "GNU LESSER GENERAL PUBLIC LICENSE\n                       Version 3"},
      {"licenses/GPL-3.0.txt", "GNU GENERAL PUBLIC LICENSE\n                       Version 3"},
      {"licenses/GCC-exception-3.1.txt", "GCC RUNTIME LIBRARY EXCEPTION\n\nVersion 3.1"},
      {"licenses/hidapi-LICENSE.txt", "HIDAPI can be used under one of three licenses."},
      {"licenses/hidapi-LICENSE-bsd.txt", "Copyright (c) 2010, Alan Ott, Signal 11 Software"},
      {"licenses/winpthreads-COPYING.txt", "(C) 2010 Lockless Inc."},
      {"licenses/Qt-third-party.txt", "The FreeType Project"},
  };
  for (const auto& [file, text] : texts) {
    EXPECT_NE(read_file(root / file).find(text), std::string::npos) << file << " lacks \"" << text << "\"";
  }
  for (const char* where : {"https://sources.debian.org/src/qt6-base/", "scripts/build-windows-deps"}) {
    EXPECT_NE(notices.find(where), std::string::npos) << "the notices do not say where Qt's source is: " << where;
  }
}

// larkspan.exe carries its application manifest as its RT_MANIFEST resource 1, and names the
// symbols file published beside the packages, which holds its functions and source lines.
TEST(WindowsPackages, TheProgramHasItsManifestAndItsSymbolsFile) {
  const fs::path exe = unpack_zip(paths().work / "manifest") / "larkspan.exe";
  const auto resources = run_command({"/usr/bin/x86_64-w64-mingw32-windres", "-i", exe.string(), "-O", "rc"}, 60);
  ASSERT_TRUE(resources.has_value()) << "windres cannot read larkspan.exe";
  const auto manifest_at = resources->find("1 24 /* RT_MANIFEST */");
  ASSERT_NE(manifest_at, std::string::npos) << "no application manifest";
  const std::string manifest = resources->substr(manifest_at, resources->find("\nEND", manifest_at) - manifest_at);
  const std::string version = std::string(VERSION) + ".0.0";
  for (const std::string& part :
       {std::string("name=\"\"Larkspan.Larkspan\"\" version=\"\"") + version,
        std::string("{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"), std::string("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"),
        std::string(">true</longPathAware>"), std::string(">PerMonitorV2, PerMonitor</dpiAwareness>"),
        std::string("level=\"\"asInvoker\"\"")}) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part << " not in the manifest";
  }

  const auto link = run_command({"/usr/bin/x86_64-w64-mingw32-objcopy", "--dump-section",
                                 ".gnu_debuglink=" + (paths().work / "debuglink").string(), exe.string(),
                                 (paths().work / "larkspan-copy.exe").string()},
                                60);
  ASSERT_TRUE(link.has_value()) << "no .gnu_debuglink";
  const std::string name = read_file(paths().work / "debuglink");
  EXPECT_EQ(name.substr(0, name.find('\0')), paths().symbols.filename().string());
  // A function of the program, found by its address in the symbols file, with its source line.
  const auto symbols = run_command({"/usr/bin/x86_64-w64-mingw32-nm", paths().symbols.string()}, 60);
  ASSERT_TRUE(symbols.has_value());
  const std::string function = "_ZN8larkspan17run_value_commandB5cxx11ERKNS_15AutostartTargetE";
  const auto function_at = symbols->find(" T " + function + "\n");
  ASSERT_NE(function_at, std::string::npos) << "no symbol of the program's own functions";
  const std::string address = symbols->substr(symbols->rfind('\n', function_at) + 1, 16);
  const auto line = run_command(
      {"/usr/bin/x86_64-w64-mingw32-addr2line", "-f", "-C", "-e", paths().symbols.string(), "0x" + address}, 60);
  ASSERT_TRUE(line.has_value());
  EXPECT_NE(line->find("larkspan::run_value_command"), std::string::npos) << *line;
  EXPECT_NE(line->find("src/os/autostart.cpp:"), std::string::npos) << *line;
}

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
  fs::remove(trigger);  // an earlier run's, in a kept work folder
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

// The installer: silent, per user; its copy runs and keeps its settings per user; an upgrade
// while it runs ends it in order first (as its Quit does) and replaces every file; the
// uninstaller, while it runs again, ends it the same way and removes what was installed, the
// installed copy's autostart value and the program's key, and leaves the settings and another
// copy's autostart value.
TEST(WindowsInstaller, InstallsUpgradesAndUninstallsOverTheRunningProgram) {
  const fs::path& install = install_folder();
  const fs::path shortcut = paths().appdata() / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Larkspan.lnk";
  fs::remove_all(install);

  WineProcess installer(paths(), paths().work / "installer-output.txt");
  installer.start(paths().installer, {"/S"}, paths().work);
  const auto installed = installer.wait(120);
  ASSERT_TRUE(installed.has_value()) << "the installer did not finish";
  EXPECT_EQ(*installed, 0);
  // Every file of the package, the licences with them, as the ZIP has them.
  const fs::path zip_root = unpack_zip(paths().work / "installed-zip").parent_path();
  EXPECT_EQ(differing_files(install, zip_root), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(install / "Uninstall.exe"));
  EXPECT_TRUE(fs::exists(shortcut)) << "no Start-menu entry";
  EXPECT_FALSE(fs::exists(paths().user_folder() / "Desktop" / "Larkspan.lnk")) << "a desktop shortcut by default";
  // The uninstall entry tells the installed size (KiB, as a DWORD).
  const auto sizes = run_command({paths().wine_run.string(), "reg", "query", UNINSTALL_KEY, "/v", "EstimatedSize"}, 30);
  ASSERT_TRUE(sizes.has_value());
  const auto at = sizes->find("REG_DWORD    0x");
  ASSERT_NE(at, std::string::npos) << *sizes;
  const auto kib = std::stoul(sizes->substr(at + 13), nullptr, 16);
  std::uintmax_t bytes = 0;
  for (const auto& file : files_under(install)) bytes += fs::file_size(install / file);
  EXPECT_NEAR(static_cast<double>(kib), static_cast<double>(bytes) / 1024.0, 64.0) << *sizes;

  // The installed program reports its version.
  WineProcess version(paths(), paths().work / "installed-version.txt");
  version.start(install / "bin" / "larkspan.exe", {"--version"}, paths().work);
  ASSERT_TRUE(version.wait(START_TIMEOUT).has_value());
  EXPECT_NE(version.output().find(VERSION), std::string::npos) << version.output();

  // Run with a unit and AUTOSTART = yes, and upgrade meanwhile: the program ends in order
  // before any file is replaced; its settings and log are in the user's folder, not the
  // program's, and its Run value starts the installed copy.
  const fs::path settings = paths().appdata() / "Larkspan" / "larkspan.ini";
  const fs::path log = settings.parent_path() / "larkspan.log";
  fs::remove_all(settings.parent_path());
  fs::create_directories(settings.parent_path());
  write_file(install / "LICENSE.txt", "an earlier version's text\n");
  {
    UnitRun run(install / "bin", paths().work / "installed-fake", "installed");
    run.start(settings, {}, "[DESKTOP]\nAUTOSTART = yes\n");
    run.wait_until_linked();
    ASSERT_TRUE(find_window(TITLE, STEP_TIMEOUT).has_value());
    EXPECT_EQ(run_to_end(paths().installer, {"/S"}, "upgrade-installer"), 0);
    const auto status = run.program.wait(1.0);
    ASSERT_TRUE(status.has_value()) << "the upgrade left the program running";
    EXPECT_EQ(*status, 0);
  }
  EXPECT_TRUE(wait_for_line_in(log, "[END]", 1.0)) << read_file(log);
  EXPECT_EQ(fmc_setting(settings, "ACTIVE_CDU"), "L") << read_file(settings);
  EXPECT_EQ(fmc_setting(settings, "BRIGHTNESS"), "16") << read_file(settings);
  EXPECT_FALSE(fs::exists(install / "bin" / "larkspan.ini"));
  // The stand-in hidapi DLL and the changed licence are the package's files again.
  EXPECT_EQ(differing_files(install, zip_root), std::vector<std::string>{});
  const auto autostart = registry_value(RUN_KEY, "Larkspan");
  ASSERT_TRUE(autostart.has_value()) << "no Run value for the installed copy";
  EXPECT_NE(autostart->find("\\bin\\larkspan.exe\""), std::string::npos) << *autostart;
  // Another copy's value, as a ZIP copy elsewhere writes it.
  const std::string other = "Larkspan larkspan 0123abcd";
  set_registry_value(RUN_KEY, other, "\"D:\\Larkspan ZIP\\bin\\larkspan.exe\"");
  set_registry_value(MARK_KEY, other, "D:\\Larkspan ZIP\\bin\\larkspan.ini");

  // Removed while it runs again (without a unit: its window stays).
  {
    WineProcess again(paths(), paths().work / "installed-again.txt");
    again.start(install / "bin" / "larkspan.exe", {}, paths().work);
    ASSERT_TRUE(find_window(TITLE, START_TIMEOUT).has_value()) << again.output();
    EXPECT_EQ(run_to_end(install / "Uninstall.exe", {"/S"}, "uninstaller", 60), 0);
    // The uninstaller runs from a copy of itself, so the files go a little after it returns.
    eventually([&] { return !fs::exists(install); }, 60.0, std::chrono::milliseconds(100));
    const auto status = again.wait(1.0);
    ASSERT_TRUE(status.has_value()) << "the uninstaller left the program running";
    EXPECT_EQ(*status, 0);
  }
  EXPECT_FALSE(fs::exists(install)) << "the install folder is still there";
  EXPECT_FALSE(fs::exists(shortcut));
  EXPECT_TRUE(fs::exists(settings)) << "the uninstaller removed the user's settings";
  EXPECT_FALSE(registry_key_exists(UNINSTALL_KEY));
  EXPECT_EQ(registry_value(RUN_KEY, "Larkspan"), std::nullopt) << "the installed copy still starts at login";
  EXPECT_EQ(registry_value(MARK_KEY, "Larkspan"), std::nullopt);
  EXPECT_EQ(registry_value(RUN_KEY, other), "\"D:\\Larkspan ZIP\\bin\\larkspan.exe\"") << "another copy's value";
  EXPECT_EQ(registry_value(MARK_KEY, other), "D:\\Larkspan ZIP\\bin\\larkspan.ini");
  // Without another copy's value the program's key goes too.
  delete_registry_value(RUN_KEY, other);
  ASSERT_NO_FATAL_FAILURE(install_afresh());
  EXPECT_EQ(run_to_end(install / "Uninstall.exe", {"/S"}, "uninstaller-again", 60), 0);
  eventually([&] { return !fs::exists(install); }, 60.0, std::chrono::milliseconds(100));
  EXPECT_FALSE(registry_key_exists("HKCU\\Software\\Larkspan"));
}

// A Larkspan of an older version, which cannot be asked to end, running from the install
// folder: the installer and the uninstaller leave it running, fail with exit code 2 and change
// nothing.
TEST(WindowsInstaller, AnOlderRunningLarkspanStopsTheInstallerAndTheUninstaller) {
  ASSERT_NO_FATAL_FAILURE(install_afresh());
  const fs::path zip_root = unpack_zip(paths().work / "older-zip").parent_path();
  const fs::path standin = paths().fake_hidapi.parent_path() / "older_larkspan.exe";
  const fs::path exe = install_folder() / "bin" / "larkspan.exe";
  fs::copy_file(standin, exe, fs::copy_options::overwrite_existing);
  const fs::path started = paths().work / "older-started.txt";
  fs::remove(started);
  WineProcess older(paths(), paths().work / "older-output.txt");
  older.start(exe, {windows_path(started)}, paths().work);
  ASSERT_TRUE(eventually([&] { return fs::exists(started); }, START_TIMEOUT, std::chrono::milliseconds(50)))
      << older.output();
  const auto before = files_under(install_folder());

  EXPECT_EQ(run_to_end(paths().installer, {"/S"}, "install-over-older"), 2);
  EXPECT_TRUE(older.alive()) << "the installer ended a Larkspan it could not ask";
  EXPECT_EQ(differing_files(install_folder(), zip_root), std::vector<std::string>{"bin/larkspan.exe"})
      << "the installer changed files while Larkspan ran";
  EXPECT_EQ(read_file(exe), read_file(standin));
  // In place (_?=), so that its exit status is the removal's.
  EXPECT_EQ(run_to_end(install_folder() / "Uninstall.exe", {"/S", "_?=" + windows_path(install_folder())},
                       "uninstall-over-older", 60),
            2);
  EXPECT_TRUE(older.alive());
  EXPECT_EQ(files_under(install_folder()), before) << "the uninstaller removed files while Larkspan ran";
  EXPECT_TRUE(registry_key_exists(UNINSTALL_KEY));

  // Once it has ended, the uninstaller goes through.
  older.kill();
  EXPECT_EQ(run_to_end(install_folder() / "Uninstall.exe", {"/S"}, "uninstall-after-older", 60), 0);
  eventually([&] { return !fs::exists(install_folder()); }, 60.0, std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(install_folder()));
}

}  // namespace
}  // namespace larkspan::windows
