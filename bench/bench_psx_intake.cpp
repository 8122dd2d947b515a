// Throughput of the PSX intake: received text split into lines and dispatched through
// PsxSender::_handle_psx_text, as the receive thread does it. The text is a stream of screen
// and color lines of all three CDUs (the active one and the two inactive ones), handed over in
// chunks of up to 4096 bytes, the size of one socket read, so lines are cut at chunk ends.
// A second run feeds 16 MB without a line end (a misbehaving peer) in the same chunks: it must
// be drained at the same rate in bytes, with the receive buffer staying at about 64 KiB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime_config.h"
#include "psx/psx_sender.h"
#include "support/idle_cdu_parts.h"
#include "support/log_recorder.h"

namespace larkspan::testing {
namespace {

// One pass over every screen line (Qs62..Qs103) and color line (Qs500..Qs541) of the three
// CDUs, 24 characters each with 24 size marks on screen lines, repeated `passes` times.
std::string screen_traffic(int passes, std::size_t& line_count) {
  std::string text;
  line_count = 0;
  for (int pass = 0; pass < passes; ++pass) {
    for (int q = 62; q <= 103; ++q) {
      // The scratchpad lines carry text, never a command.
      text += "Qs" + std::to_string(q) + "=" + std::string(24, static_cast<char>('A' + (q + pass) % 26)) +
              std::string(24, 's') + "\n";
      ++line_count;
    }
    for (int q = 500; q <= 541; ++q) {
      text += "Qs" + std::to_string(q) + "=" + std::string(24, "wgcmary"[(q + pass) % 7]) + "\n";
      ++line_count;
    }
  }
  return text;
}

void BM_PsxIntakeScreenLines(benchmark::State& state) {
  LogRecorder quiet;
  RuntimeConfig runtime;
  PsxSender sender("127.0.0.1", 10747, std::make_shared<IdleDisplay>(), std::make_shared<IdleLights>(), 0.02, runtime,
                   PsxLinkContext{"PFP7 CPT", {}, true}, steady_clock());
  std::size_t lines_per_pass = 0;
  const std::string text = screen_traffic(static_cast<int>(state.range(0)), lines_per_pass);
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < text.size(); at += 4096) chunks.push_back(text.substr(at, 4096));

  for (auto _ : state) {
    for (const auto& chunk : chunks) sender._handle_psx_text(chunk);
  }
  sender.stop();
  const double lines = static_cast<double>(lines_per_pass) * static_cast<double>(state.iterations());
  state.counters["lines/s"] = benchmark::Counter(lines, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_PsxIntakeScreenLines)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PsxIntakeOverlongLine(benchmark::State& state) {
  LogRecorder quiet;
  RuntimeConfig runtime;
  PsxSender sender("127.0.0.1", 10747, std::make_shared<IdleDisplay>(), std::make_shared<IdleLights>(), 0.02, runtime,
                   PsxLinkContext{"PFP7 CPT", {}, true}, steady_clock());
  const std::size_t total = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
  const std::string head = "Qs62=";
  const std::string chunk(4096, 'x');
  const std::string tail = "\nQs63=AFTER\n";  // ends the line; the next one is handled as usual
  std::size_t most_memory = 0;

  for (auto _ : state) {
    sender._handle_psx_text(head);
    for (std::size_t fed = 0; fed < total; fed += chunk.size()) sender._handle_psx_text(chunk);
    most_memory = std::max(most_memory, sender._rx_buffer_capacity());
    sender._handle_psx_text(tail);
  }
  sender.stop();
  const auto bytes = static_cast<std::int64_t>(head.size() + total + tail.size());
  state.SetBytesProcessed(bytes * state.iterations());
  state.counters["buffer_KiB"] = static_cast<double>(most_memory) / 1024.0;
}
BENCHMARK(BM_PsxIntakeOverlongLine)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace larkspan::testing

BENCHMARK_MAIN();
