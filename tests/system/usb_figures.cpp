// Latency figures over the real kernel path, measured inside the system test's virtual machine
// (scripts/system-test --figures); not part of the test pass. Under emulation every figure is
// an upper bound of what a real machine shows.
//   key: input report written on the gadget -> key line received by the PSX stand-in
//   screen: last screen line sent by the stand-in -> last screen data report read on the gadget
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "rig.h"

namespace {

using namespace larkspan::system;

constexpr int KEY_COUNT = 1000;
constexpr int SCREEN_COUNT = 100;
// Keys further apart than the link's 20 ms pacing, so that no key waits for the one before.
constexpr auto KEY_SPACING = std::chrono::milliseconds(30);
constexpr auto SCREEN_SPACING = std::chrono::milliseconds(200);

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(std::lround(fraction * static_cast<double>(values.size() - 1)));
  return values[std::min(index, values.size() - 1)];
}

void report(const char* name, const std::vector<double>& ms) {
  std::printf("%-58s n=%zu median %.2f ms  p99 %.2f ms  max %.2f ms\n", name, ms.size(), percentile(ms, 0.5),
              percentile(ms, 0.99), percentile(ms, 1.0));
}

std::vector<double> key_latencies(Session& session) {
  // The twelve line-select keys count from their first report and take turns, so no key comes
  // back within its 0.1 s cooldown.
  std::vector<std::pair<int, int>> keys;
  keys.reserve(12);
  for (int bit = 0; bit < 8; ++bit) keys.emplace_back(1, bit);
  for (int bit = 0; bit < 4; ++bit) keys.emplace_back(2, bit);
  std::vector<double> ms;
  session.psx.clear_lines();
  for (int i = 0; i < KEY_COUNT; ++i) {
    const auto written = session.unit.send(key_report({keys[static_cast<std::size_t>(i) % keys.size()]}));
    if (!session.psx.wait_for_line_count(static_cast<std::size_t>(i) + 1, 5.0)) {
      throw std::runtime_error("key " + std::to_string(i) + " never reached the stand-in");
    }
    ms.push_back(std::chrono::duration<double, std::milli>(session.psx.lines().back().at - written).count());
    session.unit.send(key_report({}));
    std::this_thread::sleep_until(written + KEY_SPACING);
  }
  return ms;
}

std::vector<double> screen_latencies(Session& session) {
  std::vector<double> ms;
  for (int i = 0; i < SCREEN_COUNT; ++i) {
    std::vector<std::string> lines(14);
    for (std::size_t row = 0; row < lines.size(); ++row)
      lines[row] = "FRAME " + std::to_string(i) + " ROW " + std::to_string(row);
    const std::size_t before = session.unit.screen_times().size();
    const auto sent = session.send_screen(lines);
    if (!session.unit.wait_until([&] { return session.unit.screen_times().size() > before; }, 5.0)) {
      throw std::runtime_error("screen " + std::to_string(i) + " never reached the unit");
    }
    ms.push_back(std::chrono::duration<double, std::milli>(session.unit.screen_times()[before] - sent).count());
    std::this_thread::sleep_until(sent + SCREEN_SPACING);
  }
  return ms;
}

}  // namespace

int main() {
  try {
    Session session(RigPaths::from_environment(), "figures");
    session.start(90.0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto keys = key_latencies(session);
    const auto screens = screen_latencies(session);
    std::printf("USB path figures (under emulation: upper bounds)\n");
    report("key report written -> key line at the stand-in", keys);
    report("last screen line sent -> last screen data report read", screens);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "usb figures: %s\n", error.what());
    return 1;
  }
}
