// Process entry: the status window on the main thread, the bridge on a thread of its own.
#include <QApplication>
#include <QTimer>
#include <exception>
#include <iostream>
#include <system_error>
#include <thread>

#include "core/bridge.h"
#include "core/error.h"
#include "core/file_locations.h"
#include "core/log_file.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/status_log.h"
#include "core/windows_console.h"
#include "psx/default_components.h"
#include "ui/app_icon.h"
#include "ui/bridge_gui.h"

namespace {

constexpr int BRIDGE_START_DELAY_MS = 100;

// The bridge thread's body. An error that escapes the bridge ends the thread and goes to
// standard error; the window stays open and shows "Close".
void run_bridge_thread(larkspan::BridgeComponents& components, larkspan::BridgeThreadState& state) {
  try {
    larkspan::bridge_main(components);
  } catch (const std::exception& error) {
    std::cerr << larkspan::describe_error(error) << std::endl;
  } catch (...) {
    std::cerr << "Error: unknown failure in the bridge thread" << std::endl;
  }
  state.mark_ended();
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace larkspan;

  const bool debug = debug_switch_given(argc, argv);
  attach_windows_console(debug);
  DEBUG.store(debug);
  clear_console();
  const auto settings_file = default_settings_file();
  set_config_file(settings_file);
  // Every status line also goes to larkspan.log; a log file that fails only says so.
  LogFile log_file;
  const bool log_file_open = log_file.start(choose_log_folder(settings_file, user_state_dir()));
  STATUS.set_sink(&log_file);

  QApplication app(argc, argv);
  QApplication::setWindowIcon(app_icon());
  QGuiApplication::setDesktopFileName(QStringLiteral("larkspan"));
  // Only the window's own destruction ends the event loop.
  QApplication::setQuitOnLastWindowClosed(false);

  // Never deleted: messages logged after the window has closed still find its queue.
  auto* gui = new BridgeGui();
  GUI_APP.store(gui);
  log(settings_file_line(settings_file));
  if (!log_file_open) log(log_file_failed_line(log_file));

  DefaultBridgeComponents components;
  BridgeThreadState bridge_state;
  std::thread bridge_thread;
  gui->set_bridge_thread(&bridge_state);

  QTimer start_timer;
  start_timer.setSingleShot(true);
  QObject::connect(&start_timer, &QTimer::timeout, [&] {
    // Alive from the moment the thread is created, so the window never sees a gap.
    bridge_state.mark_started();
    try {
      bridge_thread = std::thread(run_bridge_thread, std::ref(components), std::ref(bridge_state));
    } catch (const std::system_error& error) {
      bridge_state.mark_ended();
      std::cerr << describe_error(error) << std::endl;
    }
  });
  start_timer.start(BRIDGE_START_DELAY_MS);

  gui->run();
  start_timer.stop();
  // The process ends once the bridge has finished its shutdown.
  if (bridge_thread.joinable()) bridge_thread.join();
  STATUS.set_sink(nullptr);
  return 0;
}
