// Process entry and composition root: reads the command line, makes the bridge and its parts,
// runs the status window on the main thread and the bridge on a thread of its own, and hands
// the bridge's PSX link to the window.
#include <QApplication>
#include <QTimer>
#include <iostream>
#include <system_error>
#include <thread>

#include "app/bridge_thread.h"
#include "app/command_line.h"
#include "app/default_components.h"
#include "core/bridge.h"
#include "core/error.h"
#include "core/platform.h"
#include "core/status_log.h"
#include "ui/bridge_gui.h"

namespace {

constexpr int BRIDGE_START_DELAY_MS = 100;

}  // namespace

int main(int argc, char* argv[]) {
  using namespace larkspan;

  const CommandLine command = parse_command_line(argc, argv);
  if (const auto exit_code = answer_without_running(command, std::cout, std::cerr)) return *exit_code;

  DEBUG.store(command.debug);
  clear_console();

  Bridge bridge(settings_file_for(command));
  DefaultBridgeComponents components(bridge.runtime());

  QApplication app(argc, argv);
  // Only the window's own destruction ends the event loop.
  QApplication::setQuitOnLastWindowClosed(false);

  // Never deleted: messages logged after the window has closed still find its queue.
  auto* gui = new BridgeGui(bridge.shutdown_request(), bridge.runtime(), [&bridge] { return bridge.device_label(); });
  GUI_APP.store(gui);
  gui->set_bridge_thread(&bridge.thread_state());

  std::thread bridge_thread;
  QTimer start_timer;
  start_timer.setSingleShot(true);
  QObject::connect(&start_timer, &QTimer::timeout, [&] {
    // Alive from the moment the thread is created, so the window never sees a gap.
    bridge.thread_state().mark_started();
    try {
      bridge_thread =
          std::thread(run_bridge_thread, std::ref(bridge), std::ref(system_hid_backend()), std::ref(components),
                      [gui](std::shared_ptr<PsxLink> link) { gui->set_psx_sender(std::move(link)); });
    } catch (const std::system_error& error) {
      bridge.thread_state().mark_ended();
      std::cerr << describe_error(error) << std::endl;
    }
  });
  start_timer.start(BRIDGE_START_DELAY_MS);

  gui->run();
  start_timer.stop();
  // The process ends once the bridge has finished its shutdown.
  if (bridge_thread.joinable()) bridge_thread.join();
  return 0;
}
