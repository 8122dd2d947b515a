// CPU use of the idle bridge loop: the routine runs against a virtual unit that sends no
// reports, for 10 s of wall time, and the process's own CPU time is compared with it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <sstream>
#include <thread>

#include "core/bridge.h"
#include "core/status_log.h"
#include "support/log_recorder.h"
#include "support/recording_parts.h"
#include "support/temp_dir.h"
#include "support/virtual_unit.h"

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

// The floor set by the platform: a thread that does nothing but the loop's 1 ms wait on an
// event. What the idle bridge loop costs beyond this is its own work.
void BM_BareOneMillisecondWaitCpu(benchmark::State& state) {
  const double seconds = static_cast<double>(state.range(0));
  for (auto _ : state) {
    Event stop;
    long passes = 0;
    const std::clock_t cpu_start = std::clock();
    const auto wall_start = std::chrono::steady_clock::now();
    std::thread waiter([&] {
      while (!stop.wait_for(0.001)) ++passes;
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const std::clock_t cpu_end = std::clock();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    stop.set();
    waiter.join();
    state.counters["cpu_percent_of_one_core"] =
        100.0 * static_cast<double>(cpu_end - cpu_start) / CLOCKS_PER_SEC / wall;
    state.counters["loop_passes_per_s"] = static_cast<double>(passes) / wall;
  }
}
BENCHMARK(BM_BareOneMillisecondWaitCpu)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace larkspan::testing

BENCHMARK_MAIN();
