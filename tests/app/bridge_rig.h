#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/default_components.h"
#include "bridge/bridge.h"
#include "support/fake_clock.h"
#include "support/psx_standin.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"
#include "support/virtual_unit.h"

namespace larkspan::testing {

// One whole bridge as the program wires it (the real lights controller, display sender and
// PSX link), with a virtual unit and its display decoder, its own PSX stand-in on loopback and
// its own settings file. Several rigs can run side by side in one process.
class BridgeRig {
 public:
  // `extra_settings` is appended to the settings file, after the stand-in's port. With
  // `sleep` Waits, the start-up's pauses and the welcome screen take their real time too.
  explicit BridgeRig(const std::string& extra_settings = "", FakeClock::Sleep sleep = FakeClock::Sleep::Advances)
      : clock(1000.0, sleep, FakeClock::Flow::Runs) {
    write_file(settings_file(), "[PSX]\nport = " + std::to_string(psx.port()) + "\n" + extra_settings);
    display.attach(*backend.unit);
  }
  ~BridgeRig() { stop(); }
  BridgeRig(const BridgeRig&) = delete;
  BridgeRig& operator=(const BridgeRig&) = delete;

  std::filesystem::path settings_file() const { return dir / "larkspan.ini"; }

  // Runs the bridge routine on a thread of its own, as the program does: once, or with
  // `serve` set, again whenever new settings ask for it, until stop().
  void start() {
    bridge.thread_state().mark_started();
    thread = std::thread([this] {
      const BridgePorts ports{hid != nullptr ? *hid : backend,
                              components,
                              clock,
                              errors,
                              handle_signals,
                              [this](std::shared_ptr<PsxLink> started) {
                                std::lock_guard guard(link_lock);
                                link_ = std::move(started);
                              },
                              lock_folder,
                              {},
                              no_unit};
      if (serve) {
        bridge.serve(ports);
      } else {
        bridge.run(ports);
      }
      bridge.thread_state().mark_ended();
    });
  }
  // Requests the shutdown and waits for the routine to end.
  void stop() {
    bridge.shutdown_request().set();
    if (thread.joinable()) thread.join();
  }

  // A key press on the unit: a key counts as pressed from its second report in a row.
  void press(std::pair<int, int> key) {
    backend.unit->push_input(keys_down({key}));
    backend.unit->push_input(keys_down({key}));
    backend.unit->push_input(keys_down({}));
  }

  // An input report (id 1) with the given keys down, as (byte, bit) positions.
  static std::vector<std::uint8_t> keys_down(std::initializer_list<std::pair<int, int>> keys) {
    std::vector<std::uint8_t> report(10, 0);
    report[0] = 1;
    for (auto [byte, bit] : keys) report[static_cast<std::size_t>(byte)] |= static_cast<std::uint8_t>(1u << bit);
    return report;
  }

  // The link handed over when it started (what the window gets); none before.
  std::shared_ptr<PsxLink> link() const {
    std::lock_guard guard(link_lock);
    return link_;
  }

  TempDir dir;
  PsxStandIn psx;
  VirtualHidBackend backend;
  VirtualDisplay display;
  // Start-up pauses and the welcome screen take no real time (unless made otherwise); the
  // link's frames, holds and bars run at their real pace.
  FakeClock clock;
  Bridge bridge{dir / "larkspan.ini"};
  // Every page a display draws, as the window's screen view gets it.
  ScreenPage page;
  DefaultBridgeComponents components{bridge.runtime(), clock, page.listener()};
  std::ostringstream errors;
  // Where the bridge locks its unit; none by default. Rigs that stand for runs on one machine
  // share one folder.
  std::optional<std::filesystem::path> lock_folder;
  // Whether interrupts and termination requests reach this bridge, as in the program (only in
  // a child process: the process remembers a request for good).
  bool handle_signals = false;
  // Whether the bridge starts again on new settings (Bridge::serve), as the program's does.
  bool serve = false;
  // The units the bridge sees, when not `backend` alone.
  HidBackend* hid = nullptr;
  // --no-unit.
  bool no_unit = false;
  std::thread thread;

 private:
  mutable std::mutex link_lock;
  std::shared_ptr<PsxLink> link_;
};

}  // namespace larkspan::testing
