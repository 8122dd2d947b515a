// Screen latency over loopback: from the moment the PSX stand-in sends the last of 14 screen
// lines to the moment the last screen data report of the frame reaches the virtual unit. The
// frame delay (the quiet time after the last line, FRAME_DELAY) is part of the figure; each run
// names it and the time each report takes to write. Targets: 52 ms at 50 ms without write time;
// under 15 ms at 10 ms with 0.2 ms per report.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "cdu/display_sender.h"
#include "cdu/led_controller.h"
#include "core/device_identity.h"
#include "core/runtime_config.h"
#include "psx/psx_sender.h"
#include "support/fake_clock.h"
#include "support/log_recorder.h"
#include "support/psx_standin.h"
#include "support/virtual_unit.h"

namespace larkspan::testing {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// The link, the display and the unit, set up once for all repetitions.
struct Rig {
  Rig(double frame_delay_seconds, double write_seconds)
      : link(std::make_shared<PsxSender>("127.0.0.1", psx.port(), display, lights, 0.02, runtime,
                                         PsxLinkContext{"PFP7 CPT", {}, true, "larkspan.ini", frame_delay_seconds},
                                         steady_clock())) {
    unit->set_write_observer([this](const std::vector<std::uint8_t>& report) {
      if (report.empty() || report[0] != 0xF2) return;
      // A screen of ASCII characters is exactly 16 screen data reports.
      if (++screen_reports % 16 == 0) {
        last_frame_end = std::chrono::steady_clock::now();
        ++frames;
      }
    });
    display->start();
    unit->set_write_time(write_seconds);
    link->start();
    psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0);
  }
  ~Rig() { link->stop(); }

  LogRecorder quiet;
  FakeClock clock;
  RuntimeConfig runtime;
  PsxStandIn psx;
  std::shared_ptr<VirtualUnit> unit = std::make_shared<VirtualUnit>();
  std::shared_ptr<std::mutex> hid_lock = std::make_shared<std::mutex>();
  std::shared_ptr<DirectHidDisplaySender> display =
      std::make_shared<DirectHidDisplaySender>(unit, hid_lock, PFP_DEST_DEFAULT, runtime, clock);
  std::shared_ptr<PfpLedController> lights =
      std::make_shared<PfpLedController>(unit, hid_lock, PFP_DEST_DEFAULT, runtime);
  // The link paces its keys and frames in real time; only the display's pauses are skipped.
  std::shared_ptr<PsxSender> link;

  // Written by the observer, which runs under the unit's lock; read through wait_until, which
  // takes the same lock.
  long screen_reports = 0;
  long frames = 0;
  SteadyTime last_frame_end;

  long frames_now() {
    long n = 0;
    unit->wait_until(
        [&](const auto&) {
          n = frames;
          return true;
        },
        0);
    return n;
  }
};

// Arguments: the frame delay in milliseconds, the write time per report in microseconds.
void BM_LastScreenLineToLastReport(benchmark::State& state) {
  static std::map<std::pair<long, long>, std::unique_ptr<Rig>> rigs;
  auto& slot = rigs[{static_cast<long>(state.range(0)), static_cast<long>(state.range(1))}];
  if (!slot) {
    slot =
        std::make_unique<Rig>(static_cast<double>(state.range(0)) / 1000.0, static_cast<double>(state.range(1)) / 1e6);
  }
  Rig& rig = *slot;
  int round = 0;
  for (auto _ : state) {
    std::string burst;
    for (int i = 0; i < 14; ++i) {
      std::string line = "ROUND " + std::to_string(round) + " ROW " + std::to_string(i);
      line.resize(24, ' ');
      burst += "Qs" + std::to_string(62 + i) + "=" + line + "\n";
    }
    ++round;
    const long frames_before = rig.frames_now();
    rig.psx.send(burst);
    const SteadyTime sent = std::chrono::steady_clock::now();
    SteadyTime frame_end;
    rig.unit->wait_until(
        [&](const auto&) {
          frame_end = rig.last_frame_end;
          return rig.frames > frames_before;
        },
        2.0);
    const double latency = std::chrono::duration<double>(frame_end - sent).count();
    state.SetIterationTime(latency);
  }
}
BENCHMARK(BM_LastScreenLineToLastReport)
    ->ArgNames({"delay_ms", "write_us"})
    ->Args({50, 0})
    ->Args({50, 200})
    ->Args({20, 200})
    ->Args({10, 0})
    ->Args({10, 200})
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(40)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace larkspan::testing

BENCHMARK_MAIN();
