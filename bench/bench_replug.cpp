// Replug to page with RECONNECT = yes: from the moment an unplugged unit is listed again to the
// last screen data report of the page it shows, with every report write taking 1 ms as on a
// real full-speed unit. The whole bridge runs on the steady clock, start-up pauses included,
// so the figure is what a user sees. Target: under 1.5 s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "app/default_components.h"
#include "bridge/bridge.h"
#include "support/log_recorder.h"
#include "support/psx_standin.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"
#include "support/virtual_unit.h"
#include "support/wait.h"

namespace larkspan::testing {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

constexpr double REPORT_WRITE_SECONDS = 0.001;

// One bridge with RECONNECT = yes on the steady clock, its unit and its simulator.
struct Rig {
  Rig() {
    write_file(dir / "larkspan.ini", "[PSX]\nport = " + std::to_string(psx.port()) + "\n[FMC]\nRECONNECT = yes\n");
    backend.unit->set_write_observer([this](const std::vector<std::uint8_t>& report) {
      display.feed(report);
      if (!report.empty() && report[0] == 0xF2) last_screen_report.store(std::chrono::steady_clock::now());
    });
    backend.unit->set_write_time(REPORT_WRITE_SECONDS);
    thread = std::thread([this] {
      bridge.run(BridgePorts{backend, components, steady_clock(), errors, false, {}, std::nullopt});
    });
    psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 20.0);
    eventually([this] { return bridge.unit_state() == UnitState::Running; }, 20.0);
  }
  ~Rig() {
    bridge.shutdown_request().set();
    thread.join();
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Every screen line of the left CDU reads `text`.
  void send_page(const std::string& text) {
    std::string lines;
    for (int q = 62; q < 76; ++q) lines += "Qs" + std::to_string(q) + "=" + text + "\n";
    psx.send(lines);
  }
  bool shows(const std::string& text) const { return display.row_text(0).starts_with(text); }

  LogRecorder quiet;
  TempDir dir;
  PsxStandIn psx;
  VirtualHidBackend backend;
  VirtualDisplay display;
  Bridge bridge{dir / "larkspan.ini"};
  DefaultBridgeComponents components{bridge.runtime(), steady_clock()};
  std::ostringstream errors;
  std::atomic<SteadyTime> last_screen_report{};
  std::thread thread;
};

void BM_ReplugToPage(benchmark::State& state) {
  static Rig rig;
  std::mt19937 random(17);
  std::uniform_int_distribution<int> away_ms(300, 1300);
  static int round = 0;
  for (auto _ : state) {
    const std::string page = "PAGE " + std::to_string(++round);
    rig.backend.unit->unplug();
    if (!eventually([&] { return rig.bridge.unit_state() == UnitState::Waiting; }, 5.0)) {
      state.SkipWithError("the bridge did not notice the unplug");
      break;
    }
    // The page changes while the unit is away; a replug comes at any moment of the search.
    rig.send_page(page);
    std::this_thread::sleep_for(std::chrono::milliseconds(away_ms(random)));
    const SteadyTime plugged = std::chrono::steady_clock::now();
    rig.backend.unit->plug_in();
    if (!eventually([&] { return rig.shows(page); }, 10.0)) {
      state.SkipWithError("the page never came back");
      break;
    }
    // The page is the last screen drawn: its last report is the last screen report so far.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    state.SetIterationTime(std::chrono::duration<double>(rig.last_screen_report.load() - plugged).count());
    eventually([&] { return rig.bridge.unit_state() == UnitState::Running; }, 5.0);
  }
}
BENCHMARK(BM_ReplugToPage)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(12)
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace larkspan::testing

BENCHMARK_MAIN();
