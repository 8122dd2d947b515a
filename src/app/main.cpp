// Process entry and composition root: reads the command line, makes the bridge and its parts,
// runs the status window on the main thread and the bridge on a thread of its own, and hands
// the bridge's PSX link to the window.
#include <QApplication>
#include <QTimer>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/bridge_thread.h"
#include "app/command_line.h"
#include "app/default_components.h"
#include "bridge/bridge.h"
#include "bridge/settings_editor.h"
#include "core/error.h"
#include "core/screen_page.h"
#include "core/status_log.h"
#include "hid/hidapi_backend.h"
#include "os/autostart.h"
#include "os/console.h"
#include "os/file_locations.h"
#include "os/instance_channel.h"
#include "os/log_file.h"
#include "os/settings_edit.h"
#include "os/settings_file.h"
#include "os/shutdown_registry.h"
#include "os/unit_access.h"
#include "ui/app_icon.h"
#include "ui/bridge_gui.h"

namespace {

constexpr int BRIDGE_START_DELAY_MS = 100;
// How long a later start waits for a run that holds the settings file's channel but does not
// answer yet (starting, or ending).
constexpr double INSTANCE_PATIENCE_SECONDS = 3.0;

}  // namespace

int main(int argc, char* argv[]) {
  using namespace larkspan;

  const CommandLine command = parse_command_line(argc, argv);
  // Before any output: a windowed program on Windows writes to its parent's console, if any.
  attach_windows_console(command.debug);
  if (const auto exit_code = answer_without_running(command, std::cout, std::cerr)) return *exit_code;

  // The one clock of the program: every pause, timer and wait of the bridge and its parts.
  const Clock& clock = steady_clock();
  // One run per settings file: a later start with the same file brings this run's window to
  // the front and ends. The channel lives until the process is about to exit, so that a
  // program waiting for it to go (an installer) sees the run go only after the bridge has
  // shut down and the settings are saved.
  const std::filesystem::path settings_path = settings_file_for(command);
  const std::filesystem::path lock_folder = user_runtime_dir();
  InstanceChannel instance;
  std::string instance_why;
  const InstanceChannel::Start instance_start = instance.claim_or_send(
      lock_folder, instance_key(settings_path), InstanceRequest::Raise, clock, INSTANCE_PATIENCE_SECONDS, instance_why);
  if (instance_start == InstanceChannel::Start::Sent) {
    std::cout << "Larkspan already runs with " << path_utf8(settings_path) << ": its window is brought to the front."
              << std::endl;
    return 0;
  }

  DEBUG.store(command.debug);
  // From here on an interrupt or a termination request is the program's to end in order, in
  // every phase, also before its bridge has started and after it has ended.
  install_shutdown_handlers();
  clear_console();

  Bridge bridge(settings_path);
  // A settings path that names a device, a FIFO or a folder is neither read nor written.
  const std::optional<std::string> settings_refused = settings_file_refusal(bridge.settings_file());
  // The page the unit shows, as every display hands it over, for the window's screen view.
  ScreenPage screen_page;
  DefaultBridgeComponents components(bridge.runtime(), clock, screen_page.listener());
  // Every status line also goes to larkspan.log, unless another run holds that file (two runs
  // of one settings file, or of one folder); a log file that fails only says so.
  LogFile log_file;
  // The log sits beside the settings file, or where a settings file in the per-user folder
  // would put it when the path given is refused (whose folder may be /dev).
  const std::filesystem::path log_beside =
      settings_refused ? user_state_dir() / SETTINGS_FILE_NAME : bridge.settings_file();
  log_file.start(choose_log_folder(log_beside, user_state_dir()),
                 lock_folder.empty() ? std::nullopt : std::optional<std::filesystem::path>(lock_folder));
  STATUS.set_sink(&log_file);

  QApplication app(argc, argv);
  QApplication::setWindowIcon(app_icon());
  QGuiApplication::setDesktopFileName(QStringLiteral("larkspan"));
  // Only the window's own destruction ends the event loop.
  QApplication::setQuitOnLastWindowClosed(false);

  // Never deleted: messages logged after the window has closed still find its queue.
  auto* gui = new BridgeGui(bridge.shutdown_request(), bridge.runtime(), [&bridge] { return bridge.device_label(); });
  GUI_APP.store(gui);
  // After the status header: which settings file, and where the log goes if not to its file.
  std::vector<std::string> opening_lines{settings_file_line(bridge.settings_file())};
  // A run as root (the reflex after "no permission"): what to do instead.
  for (std::string& line : root_run_lines()) opening_lines.push_back(std::move(line));
  if (settings_refused) opening_lines.push_back(*settings_refused);
  if (log_file.in_use()) {
    opening_lines.push_back(log_file_in_use_line(log_file));
  } else if (!log_file.is_open()) {
    opening_lines.push_back(log_file_failed_line(log_file));
  }
  // Requests of later starts reach the window on its own thread, while it runs; once it has
  // gone a raise is left unanswered, so that its sender tries again and may take over.
  std::mutex requests_lock;
  bool window_running = true;
  if (instance.claimed() &&
      !instance.listen(
          [&requests_lock, &window_running, gui](InstanceRequest request) {
            std::lock_guard guard(requests_lock);
            if (!window_running) return request == InstanceRequest::Quit;
            QMetaObject::invokeMethod(
                gui,
                [gui, request] {
                  if (request == InstanceRequest::Raise) {
                    log("[RUN] Another start with this settings file: the window is brought to the front");
                    gui->bring_to_front();
                  } else {
                    log("[RUN] Another program asks Larkspan to end: it ends as with Quit");
                    gui->quit();
                  }
                },
                Qt::QueuedConnection);
            return true;
          },
          instance_why)) {
    opening_lines.push_back("[RUN] A later start with this settings file cannot find this run: " + instance_why);
  }
  if (instance_start == InstanceChannel::Start::NoAnswer) {
    opening_lines.push_back("[RUN] Another run holds this settings file but does not answer; this one starts anyway");
  } else if (instance_start == InstanceChannel::Start::Unavailable) {
    opening_lines.push_back("[RUN] Whether another run uses this settings file is not known: " + instance_why);
  }
  // The window's memory and AUTOSTART, from the settings file in use, before the window is
  // first shown; a malformed file decides neither and is left to the bridge, which reports it.
  // A refused settings file decides nothing and is left alone, autostart entry and all.
  const std::filesystem::path settings_file = bridge.settings_file();
  const auto desktop = settings_refused ? std::nullopt : load_desktop_settings(settings_file);
  if (desktop) {
    gui->restore_placement(desktop->window);
    gui->set_placement_saver([settings_file](const WindowPlacement& placement) {
      try {
        save_window_placement(settings_file, placement);
      } catch (const std::exception& error) {
        log("[CONFIG] failed to save the window's place: " + describe_error(error));
      }
    });
    opening_lines.insert(opening_lines.end(), desktop->messages.begin(), desktop->messages.end());
    // One login start per settings file; it names the file only when the command line did.
    const AutostartTarget autostart{get_executable_path(), settings_file, command.settings_file.has_value()};
    if (const auto line = apply_autostart(desktop->autostart, autostart)) opening_lines.push_back(*line);
  }
  gui->set_bridge_thread(&bridge.thread_state());
  // Three windows of three runs can be told apart by their settings files.
  if (command.settings_file) gui->set_settings_name(path_utf8(command.settings_file->filename()));
  gui->set_unit_state([&bridge] { return bridge.unit_state(); });
  gui->set_status_lights([&bridge] { return bridge.status_lights(); });
  // The menu's Settings… dialog writes this bridge's settings file and starts it again.
  gui->set_settings_editor(std::make_shared<BridgeSettingsEditor>(bridge, system_hid_backend()));
  // The window's own settings; a file that cannot be read leaves them off (the bridge says why).
  try {
    const EditableSettings window_settings = read_editable_settings(bridge.settings_file());
    gui->set_window_settings(window_settings.start_minimised, window_settings.close_to_tray);
  } catch (const std::exception&) {
  }
  gui->set_screen_page(&screen_page);
  // A termination request ends the program once the bridge has shut down (or at once when none
  // runs); so does an interrupt where there is no window for the user to close.
  const bool window_closable = window_can_be_closed(QGuiApplication::platformName().toStdString());
  gui->set_outside_stop([window_closable] { return outside_stop_ends_program(window_closable); });
  // Qt says this only when the system ends the session (Windows logoff and shutdown, where the
  // process ends as soon as it returns): the bridge shuts down in order first.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { request_termination_and_wait(); });

  std::thread bridge_thread;
  QTimer start_timer;
  start_timer.setSingleShot(true);
  QObject::connect(&start_timer, &QTimer::timeout, [&] {
    // A stop that ends the program came first: there is nothing to start; the window closes.
    if (outside_stop_ends_program(window_closable)) return;
    // Alive from the moment the thread is created, so the window never sees a gap.
    bridge.thread_state().mark_started();
    try {
      bridge_thread = std::thread(
          run_bridge_thread, std::ref(bridge), std::ref(system_hid_backend()), std::ref(components), std::cref(clock),
          [gui](std::shared_ptr<PsxLink> link) { gui->set_psx_sender(std::move(link)); }, opening_lines,
          command.no_unit);
    } catch (const std::system_error& error) {
      bridge.thread_state().mark_ended();
      std::cerr << describe_error(error) << std::endl;
    }
  });
  start_timer.start(BRIDGE_START_DELAY_MS);

  gui->run();
  {
    std::lock_guard guard(requests_lock);
    window_running = false;
  }
  start_timer.stop();
  // The process ends once the bridge has finished its shutdown; a bridge thread that waits for
  // new settings after its run ended by itself ends now.
  bridge.shutdown_request().set();
  if (bridge_thread.joinable()) bridge_thread.join();
  STATUS.set_sink(nullptr);
  return 0;
}
