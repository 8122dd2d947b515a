// CPU use of the idle program, measured as the process's own CPU time over wall time:
// - the bridge loop alone, against a virtual unit that sends no reports;
// - the whole program: the status window (offscreen Qt) with its refresh, the bridge routine
//   with the real lights, display and PSX link on a virtual unit that sends no reports, and
//   the link connected to a PSX stand-in that sends nothing;
// - the floor set by the platform: a thread that does nothing but the loop's 1 ms wait.
// The whole program's figure is set against the floor measured in the same run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>

#include "app/default_components.h"
#include "bridge/bridge.h"
#include "core/status_log.h"
#include "support/log_recorder.h"
#include "support/psx_standin.h"
#include "support/recording_parts.h"
#include "support/temp_dir.h"
#include "support/virtual_unit.h"
#include "ui/bridge_gui.h"
#include "ui/qt_test_app.h"

namespace larkspan::testing {
namespace {

void BM_IdleBridgeLoopCpu(benchmark::State& state) {
  const double seconds = static_cast<double>(state.range(0));
  for (auto _ : state) {
    LogRecorder logs;  // keep the console quiet
    TempDir dir;
    VirtualHidBackend backend;
    RecordingComponents components;
    Event shutdown;
    RuntimeConfig runtime;
    std::ostringstream errors;
    BridgeEnvironment env{backend, components, steady_clock(), shutdown, runtime, dir / "larkspan.ini", errors, false};
    std::thread bridge([&env] { run_bridge(env); });
    // Let start-up finish before measuring the loop alone.
    while (backend.unit->read_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const std::clock_t cpu_start = std::clock();
    const auto wall_start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const std::clock_t cpu_end = std::clock();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

    shutdown.set();
    bridge.join();
    const double cpu = static_cast<double>(cpu_end - cpu_start) / CLOCKS_PER_SEC;
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    state.counters["loop_passes_per_s"] = static_cast<double>(backend.unit->read_count()) / wall;
  }
}
BENCHMARK(BM_IdleBridgeLoopCpu)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

struct IdleCpu {
  double cpu_percent = 0;
  double passes_per_s = 0;
};

// The floor set by the platform: a thread that does nothing but the loop's 1 ms wait on an
// event, for `seconds` of wall time.
IdleCpu bare_one_millisecond_wait(double seconds) {
  Event stop;
  long passes = 0;
  const std::clock_t cpu_start = std::clock();
  const auto wall_start = std::chrono::steady_clock::now();
  std::thread waiter([&] {
    while (!stop.wait_for(0.001, steady_clock())) ++passes;
  });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const std::clock_t cpu_end = std::clock();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  stop.set();
  waiter.join();
  return {100.0 * static_cast<double>(cpu_end - cpu_start) / CLOCKS_PER_SEC / wall, static_cast<double>(passes) / wall};
}

// What the idle bridge loop costs beyond this is its own work.
void BM_BareOneMillisecondWaitCpu(benchmark::State& state) {
  const double seconds = static_cast<double>(state.range(0));
  for (auto _ : state) {
    const IdleCpu floor = bare_one_millisecond_wait(seconds);
    state.counters["cpu_percent_of_one_core"] = floor.cpu_percent;
    state.counters["loop_passes_per_s"] = floor.passes_per_s;
  }
}
BENCHMARK(BM_BareOneMillisecondWaitCpu)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

// Runs the main thread's event loop for `seconds`, as the program's main thread does.
void run_event_loop(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

// The whole program as the entry point wires it, with the unit and PSX replaced by the
// virtual unit and the stand-in: the window on this thread, the bridge on its own.
class IdleProgram {
 public:
  IdleProgram()
      : components_(runtime_, steady_clock()),
        gui_(shutdown_, runtime_, [] { return std::string("PFP7 CPT"); }),
        previous_sink_(GUI_APP.exchange(&gui_)) {
    write_file(dir_ / "larkspan.ini", "[PSX]\nport = " + std::to_string(psx_.port()) + "\n");
    gui_.set_bridge_thread(&bridge_state_);
    gui_.show();
    bridge_state_.mark_started();
    bridge_ = std::thread([this] {
      BridgeEnvironment env{backend_,
                            components_,
                            steady_clock(),
                            shutdown_,
                            runtime_,
                            dir_ / "larkspan.ini",
                            errors_,
                            false,
                            {},
                            [this](std::shared_ptr<PsxLink> link) { gui_.set_psx_sender(std::move(link)); }};
      run_bridge(env);
      bridge_state_.mark_ended();
    });
  }
  ~IdleProgram() {
    shutdown_.set();
    if (bridge_.joinable()) bridge_.join();
    GUI_APP.store(previous_sink_);
  }
  IdleProgram(const IdleProgram&) = delete;
  IdleProgram& operator=(const IdleProgram&) = delete;

  // Start-up is over once the link is connected, the bridge loop reads the unit and the
  // window shows the end of the start-up log; then the program is left a second to settle.
  bool wait_until_idle(double timeout_seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    const auto started = [this] {
      const auto& lines = gui_.log_lines();
      // The bottom of the scratchpad command box: the last thing the start-up logs.
      const bool box_shown =
          std::any_of(lines.begin(), lines.end(), [](const std::string& line) { return line.rfind("\u2514", 0) == 0; });
      return psx_.connected() && backend_.unit->read_count() > 0 && box_shown;
    };
    while (!started()) {
      if (std::chrono::steady_clock::now() > deadline || !bridge_state_.alive()) return false;
      run_event_loop(0.05);
    }
    run_event_loop(1.0);
    return true;
  }

  std::uint64_t window_draws() const { return gui_.draw_count(); }
  std::size_t unit_reads() const { return backend_.unit->read_count(); }
  bool psx_connected() const { return psx_.connected(); }

 private:
  TempDir dir_;
  PsxStandIn psx_;
  VirtualHidBackend backend_;
  RuntimeConfig runtime_;
  DefaultBridgeComponents components_;
  Event shutdown_;
  std::ostringstream errors_;
  BridgeThreadState bridge_state_;
  BridgeGui gui_;
  GuiApp* previous_sink_;
  std::thread bridge_;
};

// The whole idle program beside the floor: the floor is measured before the program starts
// and again after it has stopped, and the program's figure is set against their mean.
// Target: ratio_to_floor at most 1.2.
void BM_WholeIdleProgramCpu(benchmark::State& state) {
  const double seconds = static_cast<double>(state.range(0));
  qt_test_app();
  for (auto _ : state) {
    const IdleCpu floor_before = bare_one_millisecond_wait(seconds);
    IdleCpu program_cpu;
    std::uint64_t draws = 0;
    bool connected = false;
    {
      IdleProgram program;
      if (!program.wait_until_idle(30.0)) {
        state.SkipWithError("the program did not reach its idle state");
        break;
      }
      const std::uint64_t draws_before = program.window_draws();
      const std::size_t reads_before = program.unit_reads();
      const std::clock_t cpu_start = std::clock();
      const auto wall_start = std::chrono::steady_clock::now();
      run_event_loop(seconds);
      const std::clock_t cpu_end = std::clock();
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
      program_cpu = {100.0 * static_cast<double>(cpu_end - cpu_start) / CLOCKS_PER_SEC / wall,
                     static_cast<double>(program.unit_reads() - reads_before) / wall};
      draws = program.window_draws() - draws_before;
      connected = program.psx_connected();
    }
    const IdleCpu floor_after = bare_one_millisecond_wait(seconds);
    const double floor = (floor_before.cpu_percent + floor_after.cpu_percent) / 2.0;
    state.counters["cpu_percent_of_one_core"] = program_cpu.cpu_percent;
    state.counters["floor_cpu_percent"] = floor;
    state.counters["ratio_to_floor"] = floor > 0 ? program_cpu.cpu_percent / floor : 0.0;
    state.counters["loop_passes_per_s"] = program_cpu.passes_per_s;
    state.counters["window_draws"] = static_cast<double>(draws);
    state.counters["psx_connected"] = connected ? 1.0 : 0.0;
  }
}
BENCHMARK(BM_WholeIdleProgramCpu)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace larkspan::testing

BENCHMARK_MAIN();
