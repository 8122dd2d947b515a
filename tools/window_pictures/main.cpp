// Renders the full and the mini status window with a typical start-up log, and the settings
// dialog:
//   window_pictures [output folder]   (default: docs)
// writes window.png, window-mini.png and settings-dialog.png. Runs offscreen unless
// QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>
#include <string>
#include <vector>

#include "core/event.h"
#include "core/runtime_config.h"
#include "core/status_lights.h"
#include "core/status_log.h"
#include "ui/bridge_gui.h"
#include "ui/settings_dialog.h"

namespace {

const char* const START_UP_LOG[] = {
    "Starting...",
    "[CONFIG] PSX 127.0.0.1:10747",
    "[CONFIG] FMC VID=0x4098 PID=0xbb37 DID=33BB",
    "[CONFIG] FMC ATC_KEY=ALTN",
    "[CONFIG] FMC ACTIVE_CDU=L",
    "[CONFIG] FMC BRIGHTNESS=16",
    "[CONFIG] Display control: direct HID",
    "[CONFIG] LED/backlight control: direct HID",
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

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
  QApplication app(argc, argv);
  const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs"));
  if (!folder.exists() && !QDir().mkpath(folder.path())) return 1;

  larkspan::Event shutdown;
  larkspan::RuntimeConfig runtime;
  larkspan::BridgeGui gui(shutdown, runtime, [] { return std::string("PFP7 CPT"); });
  larkspan::BridgeThreadState bridge_state;
  bridge_state.mark_started();
  gui.set_bridge_thread(&bridge_state);
  // As at the end of that log: the unit running, the simulator connected.
  gui.set_status_lights([] {
    return larkspan::StatusLights{larkspan::UnitLight::Running, "PFP7 CPT running (VID=4098 PID=BB37)",
                                  larkspan::SimulatorLight::Connected, "connected to 127.0.0.1:10747"};
  });
  gui.add_log(larkspan::header_text());
  for (const char* message : START_UP_LOG) gui.add_log(message);
  gui.show();
  gui._refresh();

  gui._draw();
  if (!save(gui, folder, "window.png")) return 1;
  gui._toggle_mini_mode();
  gui._draw();
  if (!save(gui, folder, "window-mini.png")) return 1;

  SampleEditor editor;
  larkspan::SettingsDialog dialog(editor, true, {});
  dialog.show();
  if (!save(dialog, folder, "settings-dialog.png")) return 1;
  return 0;
}
