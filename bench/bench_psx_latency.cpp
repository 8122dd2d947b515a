// Latency of a key over loopback: from PsxSender::send_code to the key line's arrival at the
// PSX stand-in (the time its recv returned). Two settings:
//  - min_interval 0: no pacing wait at all, the bare path queue -> transmit thread -> socket;
//  - min_interval 0.02 (the program's own setting) with presses 25 ms apart, so that the
//    spacing never holds a key back either.
// The median and the 99th percentile are reported as counters, in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime_config.h"
#include "psx/psx_sender.h"
#include "support/idle_cdu_parts.h"
#include "support/log_recorder.h"
#include "support/psx_standin.h"

namespace larkspan::testing {
namespace {

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(std::lround(p * static_cast<double>(values.size() - 1)));
  return values[std::min(index, values.size() - 1)];
}

void BM_KeyToPsxLatency(benchmark::State& state) {
  const double min_interval = static_cast<double>(state.range(0)) / 1000.0;
  const auto spacing = std::chrono::milliseconds(state.range(1));
  LogRecorder quiet;
  RuntimeConfig runtime;
  PsxStandIn psx;
  PsxSender sender("127.0.0.1", psx.port(), std::make_shared<IdleDisplay>(), std::make_shared<IdleLights>(),
                   min_interval, runtime, PsxLinkContext{"PFP7 CPT", {}, true}, steady_clock());
  sender.start();
  if (!psx.wait_for_line_count(1, 5.0)) {
    state.SkipWithError("no connection to the stand-in");
    return;
  }
  std::vector<double> latencies_us;
  std::size_t received = 1;
  int code = 0;
  for (auto _ : state) {
    const auto pressed = std::chrono::steady_clock::now();
    sender.send_code(code++ % 80);
    ++received;
    if (!psx.wait_for_line_count(received, 2.0)) {
      state.SkipWithError("key line lost");
      break;
    }
    const auto arrived = psx.lines().back().at;
    const double seconds = std::chrono::duration<double>(arrived - pressed).count();
    state.SetIterationTime(seconds);
    latencies_us.push_back(seconds * 1e6);
    if (spacing.count() > 0) std::this_thread::sleep_for(spacing);
  }
  sender.stop();
  state.counters["median_us"] = percentile(latencies_us, 0.5);
  state.counters["p99_us"] = percentile(latencies_us, 0.99);
}
BENCHMARK(BM_KeyToPsxLatency)->Args({0, 0})->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyToPsxLatency)->Args({20, 25})->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace larkspan::testing

BENCHMARK_MAIN();
