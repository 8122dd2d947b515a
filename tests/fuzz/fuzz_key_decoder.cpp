// Key report decoding on arbitrary report sequences: the input is split into reports of
// varying length and time steps; the decoder must never crash and only queue known codes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/bridge_ports.h"
#include "core/key_decoder.h"
#include "core/runtime_config.h"

using namespace larkspan;

namespace {

class CheckingSink final : public KeyEventSink, public BrightnessControl {
 public:
  void send_code(int code) override {
    if (code < -1 || code > 68) std::abort();
  }
  void send_codes(const std::vector<int>& codes) override {
    for (int code : codes) send_code(code);
  }
  void show_brightness_overlay(int s) override {
    if (s < 0 || s > 23) std::abort();
  }
  void change_screen_brightness_step(int delta) override {
    if (delta != 1 && delta != -1) std::abort();
    step = std::max(0, std::min(23, step + delta));
  }
  int get_screen_brightness_step() override { return step; }
  int step = 16;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const KeyMap map = prepare_key_map(load_map());
  KeyDecoder decoder(map);
  CheckingSink sink;
  RuntimeConfig runtime;
  double now = 0;
  std::size_t i = 0;
  while (i < size) {
    // One control byte: report length (0-31) and a time step.
    const std::uint8_t control = data[i++];
    const std::size_t length = control & 0x1F;
    now += (control >> 5) * 0.04;
    std::vector<std::uint8_t> report(data + i, data + std::min(size, i + length));
    i += report.size();
    if (!report.empty()) report[0] = 1;
    runtime.set_cdu_atc_altn(control & 1);
    decoder.decode(report, now, sink, sink, runtime);
  }
  return 0;
}
