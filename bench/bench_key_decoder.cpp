// Decoding of single key reports with no-op sinks and debug logging off.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/bridge_ports.h"
#include "core/key_decoder.h"
#include "core/runtime_config.h"
#include "core/status_log.h"

namespace {

using namespace larkspan;

class NullSink final : public KeyEventSink, public BrightnessControl {
 public:
  void send_code(int code) override { benchmark::DoNotOptimize(code); }
  void send_codes(const std::vector<int>& codes) override { benchmark::DoNotOptimize(codes.data()); }
  void show_brightness_overlay(int step) override { benchmark::DoNotOptimize(step); }
  void change_screen_brightness_step(int delta) override { benchmark::DoNotOptimize(delta); }
  int get_screen_brightness_step() override { return 16; }
};

std::vector<std::uint8_t> report(std::initializer_list<BitPos> down) {
  std::vector<std::uint8_t> bytes(17, 0);
  bytes[0] = 1;
  for (const auto& [byte, bit] : down) bytes[static_cast<std::size_t>(byte)] |= static_cast<std::uint8_t>(1U << bit);
  return bytes;
}

constexpr BitPos KEY_A{6, 1};
constexpr BitPos CLR{9, 6};
constexpr BitPos LSKL1{1, 0};

void run(benchmark::State& state, const std::vector<std::vector<std::uint8_t>>& reports) {
  DEBUG.store(false);
  const KeyMap map = prepare_key_map(load_map());
  KeyDecoder decoder(map);
  RuntimeConfig runtime;
  NullSink sink;
  double now = 1000.0;
  std::size_t i = 0;
  for (auto _ : state) {
    decoder.decode(reports[i], now, sink, sink, runtime);
    now += 0.05;  // past the press cooldown, so every press is sent
    if (++i == reports.size()) i = 0;
  }
}

// One key held: every report is the same.
void BM_DecodeSteadyHeldKey(benchmark::State& state) { run(state, {report({KEY_A})}); }

// CLR pressed (two reports) and released, then a line-select key pressed and released.
void BM_DecodePressRelease(benchmark::State& state) {
  run(state, {report({CLR}), report({CLR}), report({}), report({LSKL1}), report({})});
}

// Mostly a held key, with presses and releases of other keys in between.
void BM_DecodeMixed(benchmark::State& state) {
  run(state, {report({KEY_A}), report({KEY_A}), report({KEY_A}), report({KEY_A}), report({KEY_A, CLR}),
              report({KEY_A, CLR}), report({KEY_A}), report({KEY_A, LSKL1}), report({KEY_A}), report({KEY_A})});
}

BENCHMARK(BM_DecodeSteadyHeldKey);
BENCHMARK(BM_DecodePressRelease);
BENCHMARK(BM_DecodeMixed);

}  // namespace

BENCHMARK_MAIN();
