// Renders the full and the mini status window with a typical start-up log, the window's view of
// the unit's screen, a run without a unit, and the settings dialog:
//   window_pictures [output folder]   (default: docs)
// writes window.png, window-mini.png, window-screen.png, window-no-unit.png and
// settings-dialog.png. Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cdu/screen_encoding.h"
#include "core/event.h"
#include "core/runtime_config.h"
#include "core/screen_page.h"
#include "core/status_lights.h"
#include "core/status_log.h"
#include "ui/bridge_gui.h"
#include "ui/settings_dialog.h"

namespace {

// The lines a run writes after the status header, as a user's run with the settings file in
// its usual place writes them.
const char* const START_UP_LOG[] = {
    "Starting...",
    "[CONFIG] Settings file: /home/pilot/.config/larkspan/larkspan.ini",
    "[CDU] Loading Larkspan MCDU fonts (glyphs from B612 Mono, SIL Open Font License 1.1)",
    "[CDU] ready",
    "",
    "\u250C\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2510\n"
    "\u2502 Scratchpad commands         \u2502\n"
    "\u251C\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2524\n"
    "\u2502 CDU-L     Left CDU          \u2502\n"
    "\u2502 CDU-C     Center CDU        \u2502\n"
    "\u2502 CDU-R     Right CDU         \u2502\n"
    "\u2502 CDU-ATC   ATC key mode      \u2502\n"
    "\u2502 CDU-ALTN  ALTN page mode    \u2502\n"
    "\u2514\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2518",
    "[PSX] connecting...",
    "[PSX] connected",
};

// The settings of a first officer's unit on a second machine, with the captain's unit
// plugged in as well.
class SampleEditor final : public larkspan::SettingsEditor {
 public:
  larkspan::EditableSettings current() override {
    larkspan::EditableSettings settings;
    settings.host = "192.168.1.20";
    settings.product_id = 0xBB3F;
    settings.serial = "0123456789AB";
    return settings;
  }
  std::vector<larkspan::UnitPresent> units_present() override { return {{0xBB37, ""}, {0xBB3F, "0123456789AB"}}; }
  void apply(const larkspan::EditableSettings& /*settings*/) override {}
};

// The log of a first run without a unit (--no-unit), on Linux, before any settings were saved.
const char* const NO_UNIT_LOG[] = {
    "Starting...",
    "[CONFIG] Settings file: /home/pilot/.config/larkspan/larkspan.ini",
    "",
    "[ERROR] WINCTRL CDU not found.",
    "[ERROR] Expected VID=4098 PID=BB37",
    "",
    "[ERROR] Check the [FMC] pid setting in larkspan.ini.",
    "[ERROR] Also check that the CDU is connected and listed by lsusb.",
    "",
    "[HID] No WINCTRL unit is present: 'lsusb -d 4098:' lists the CDU once the system sees it.",
    "[HID] Then choose it under Unit in Menu > Settings\u2026 and press OK: Larkspan takes it up at once.",
    ("[HID] The ids will be set in /home/pilot/.config/larkspan/larkspan.ini, which does not exist yet: Larkspan "
     "writes it at the first save."),
    ("[RUN] Running without a CDU: the PSX link for CDU L starts, its page shows in the window's screen view "
     "(menu: CDU screen)."),
    "[PSX] connecting...",
    "[PSX] connected",
};

// A page as the simulator sends it: 24 characters and a size mark per column ("+" large), and
// one color letter per column.
std::vector<larkspan::DisplayCell> sample_page() {
  struct Row {
    std::string text;
    bool large;
    char color;
  };
  const Row rows[] = {
      {"        POS INIT     1/3", true, 'w'},
      {"                LAST POS", false, 'w'},
      {"      N51o28.6 W000o27.7", true, 'g'},
      {" REF AIRPORT", false, 'w'},
      {"EGLL", true, 'g'},
      {" GATE", false, 'w'},
      {"-----", true, 'w'},
      {"                 GPS POS", false, 'w'},
      {"      N51o28.6 W000o27.7", true, 'c'},
      {" UTC (GPS)   SET IRS POS", false, 'w'},
      {"1027z   bbbob.b bbbbob.b", true, 'a'},
      {"", false, 'w'},
      {"<INDEX            ROUTE>", true, 'w'},
      {"EGLL/KJFK", true, 'm'},
  };
  std::vector<std::string> lines;
  std::vector<std::string> colors;
  for (const Row& row : rows) {
    std::string text = row.text;
    text.resize(24, ' ');
    lines.push_back(text + std::string(24, row.large ? '+' : '-'));
    colors.push_back(std::string(24, row.color));
  }
  return larkspan::lines_to_display_cells(lines, colors, 'w');
}

bool save(QWidget& widget, const QDir& folder, const char* name) {
  QApplication::processEvents();
  const QString path = folder.filePath(QString::fromLatin1(name));
  if (!widget.grab().save(path)) {
    std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
    return false;
  }
  std::printf("%s\n", path.toLocal8Bit().constData());
  return true;
}

// A status window, drawn as it is once the pending events have been handled.
bool save(larkspan::BridgeGui& gui, const QDir& folder, const char* name) {
  QApplication::processEvents();
  gui._draw();
  return save(static_cast<QWidget&>(gui), folder, name);
}

// A window with these lights and, after the status header, this log, shown and refreshed.
template <std::size_t N>
std::unique_ptr<larkspan::BridgeGui> shown_window(larkspan::Event& shutdown, larkspan::RuntimeConfig& runtime,
                                                  const larkspan::BridgeThreadState& bridge_state,
                                                  const larkspan::StatusLights& lights, const char* const (&log)[N]) {
  auto gui = std::make_unique<larkspan::BridgeGui>(shutdown, runtime, [] { return std::string("PFP7 CPT"); });
  gui->set_bridge_thread(&bridge_state);
  gui->set_status_lights([lights] { return lights; });
  gui->add_log(larkspan::header_text());
  for (const char* message : log) gui->add_log(message);
  gui->show();
  gui->_refresh();
  return gui;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
  QApplication app(argc, argv);
  const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs"));
  if (!folder.exists() && !QDir().mkpath(folder.path())) return 1;

  larkspan::Event shutdown;
  larkspan::RuntimeConfig runtime;
  larkspan::BridgeThreadState bridge_state;
  bridge_state.mark_started();
  // As at the end of that log: the unit running, the simulator connected.
  const auto gui = shown_window(shutdown, runtime, bridge_state,
                                {larkspan::UnitLight::Running, "PFP7 CPT running (VID=4098 PID=BB37)",
                                 larkspan::SimulatorLight::Connected, "connected to 127.0.0.1:10747"},
                                START_UP_LOG);
  if (!save(*gui, folder, "window.png")) return 1;
  gui->_toggle_mini_mode();
  if (!save(*gui, folder, "window-mini.png")) return 1;
  gui->_toggle_mini_mode();

  // The screen view: the page the unit shows, in the log's place.
  larkspan::ScreenPage page;
  page.show(sample_page());
  gui->set_screen_page(&page);
  gui->_toggle_screen_view();
  gui->_refresh();
  if (!save(*gui, folder, "window-screen.png")) return 1;

  // Without a unit: the unit's light grey, the link connected, the log saying so.
  const auto alone = shown_window(shutdown, runtime, bridge_state,
                                  {larkspan::UnitLight::Absent, "running without a CDU (--no-unit or NO_UNIT)",
                                   larkspan::SimulatorLight::Connected, "connected to 127.0.0.1:10747"},
                                  NO_UNIT_LOG);
  if (!save(*alone, folder, "window-no-unit.png")) return 1;

  SampleEditor editor;
  larkspan::SettingsDialog dialog(editor, true, {});
  dialog.show();
  return save(dialog, folder, "settings-dialog.png") ? 0 : 1;
}
