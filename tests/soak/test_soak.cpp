// A bounded soak run of the whole bridge: the real bridge routine, lights controller, display
// sender and PSX link against the virtual unit and the PSX stand-in, under random traffic from
// the simulator (screens of all three CDUs, colors, switches, blanking, Qi248, lights and
// dropped connections), random keys on the unit (brightness holds included), and CDU switches
// and about-panel toggles from another thread as the window makes them. It runs twice: as
// configured by default, and with RECONNECT = yes while the unit is unplugged and plugged back
// at random (each plug-in powers it up anew) and now and then fails a single write while it
// stays plugged in (which cuts whatever command or screen that write was part of).
//
// Afterwards the unit must show exactly what the simulator last sent for the active CDU, the
// settings file must read back, shutdown must take under 3 s, and no frame may reach the unit
// after the bridge has ended. A watchdog turns a deadlock into a failure instead of a hang.
//
// LARKSPAN_SOAK_SECONDS sets the length of the random phase (default 60).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "app/default_components.h"
#include "bridge/bridge.h"
#include "cdu/screen_encoding.h"
#include "core/error.h"
#include "core/settings.h"
#include "core/status_log.h"
#include "os/ini_file.h"
#include "os/settings_file.h"
#include "psx/cdu_table.h"
#include "support/log_recorder.h"
#include "support/psx_standin.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"
#include "support/virtual_unit.h"

namespace larkspan::testing {
namespace {

using Clock = std::chrono::steady_clock;

double soak_seconds() {
  if (const char* text = std::getenv("LARKSPAN_SOAK_SECONDS")) {
    const double value = std::atof(text);
    if (value > 0) return value;
  }
  return 60.0;
}

// Aborts the process when the run has not finished in time: a deadlock must fail, not hang.
class Watchdog {
 public:
  explicit Watchdog(double seconds)
      : thread_([this, seconds] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return done_; })) {
            std::fprintf(stderr, "soak watchdog: the run did not finish in %.0f s (deadlock?)\n", seconds);
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard guard(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

std::string random_text(std::mt19937& rng, std::size_t length) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 /.-+<>()_obrlxyz*#[]";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out.push_back(alphabet[pick(rng)]);
  return out;
}

std::string random_screen_line(std::mt19937& rng) {
  std::string line = random_text(rng, std::uniform_int_distribution<std::size_t>(0, 26)(rng));
  if (rng() % 2) line += std::string(24 - std::min<std::size_t>(24, line.size()), ' ') + random_text(rng, 24);
  if (rng() % 10 == 0) line += "\xC2\xB0\xFF";  // a degree sign and a byte that is not UTF-8
  return line;
}

std::string random_color_line(std::mt19937& rng) {
  static const std::string letters = "abcgmrwyYxk ";
  std::string out;
  const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 24)(rng);
  for (std::size_t i = 0; i < length; ++i) out.push_back(letters[rng() % letters.size()]);
  return out;
}

// Sends text in random chunks, so that lines are split anywhere.
void send_chunked(PsxStandIn& psx, std::mt19937& rng, const std::string& text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t n = std::min(text.size() - pos, std::uniform_int_distribution<std::size_t>(1, 300)(rng));
    if (!psx.send(std::string_view(text).substr(pos, n))) return;  // dropped: the link reconnects
    pos += n;
  }
}

class SoakTest : public ::testing::TestWithParam<bool> {};

TEST_P(SoakTest, RandomTrafficKeysAndSwitchesLeaveAConsistentUnit) {
  const bool reconnect = GetParam();
  const double seconds = soak_seconds();
  Watchdog watchdog(seconds + 90.0);

  LogRecorder logs;
  TempDir dir;
  PsxStandIn psx;
  VirtualHidBackend backend;
  VirtualDisplay display;
  display.attach(*backend.unit);
  RuntimeConfig runtime;
  DefaultBridgeComponents components{runtime, steady_clock()};
  Event shutdown;
  std::ostringstream errors;
  const auto ini = dir / "larkspan.ini";
  write_file(ini, "[PSX]\nport = " + std::to_string(psx.port()) + "\n# keep this comment\n" +
                      (reconnect ? "[FMC]\nRECONNECT = yes\n" : ""));
  std::atomic<UnitState> unit_state{UnitState::Running};

  std::mutex link_lock;
  std::shared_ptr<PsxLink> started_link;
  std::thread bridge([&] {
    BridgeEnvironment env{backend,
                          components,
                          steady_clock(),
                          shutdown,
                          runtime,
                          ini,
                          errors,
                          false,
                          {},
                          [&](std::shared_ptr<PsxLink> link) {
                            std::lock_guard guard(link_lock);
                            started_link = std::move(link);
                          },
                          std::nullopt,
                          [&](UnitState state) { unit_state = state; }};
    run_bridge(env);
  });
  ASSERT_TRUE(psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 15.0));
  const auto box_logged = [&] { return logs.contains("└─────────────────────────────┘"); };
  while (!box_logged()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::shared_ptr<PsxLink> link = [&] {
    std::lock_guard guard(link_lock);
    return started_link;
  }();
  ASSERT_NE(link, nullptr);

  std::atomic<bool> running{true};
  std::atomic<long> psx_actions{0}, key_reports{0}, window_actions{0}, window_action_failures{0}, drops{0}, unplugs{0},
      failed_writes{0};

  std::thread simulator([&] {
    std::mt19937 rng(1);
    const char* const commands[] = {"CDU-L", " cdu-c ", "CDU RIGHT", "CDU-ATC", "cdu altn", "CDU CENTRE", "CDU  LEFT"};
    const long long qi248_values[] = {0, 8192, 0x80000, 0x2000 | 0x80000, 0x200000 | 0x100000, 0x2000 | 0x380000};
    while (running) {
      std::string text;
      for (int i = 0; i < 20; ++i) {
        const unsigned action = rng() % 100;
        if (action < 55) {
          text += "Qs" + std::to_string(62 + rng() % 42) + "=" + random_screen_line(rng) + "\n";
        } else if (action < 80) {
          text += "Qs" + std::to_string(500 + rng() % 42) + "=" + random_color_line(rng) + "\n";
        } else if (action < 83) {
          const int scratchpad = cdu_config(runtime.get_active_cdu()).screen_qs_lines.back();
          text += "Qs" + std::to_string(scratchpad) + "=" + commands[rng() % 7] + "\n";
        } else if (action < 88) {
          text += "Qi" + std::to_string(89 + rng() % 3) + "=" + std::to_string(rng() % 3 == 0 ? 1 : 0) + "\r\n";
        } else if (action < 92) {
          text += "Qi248=" + std::to_string(qi248_values[rng() % 6]) + "\n";
        } else if (action < 98) {
          text += "Qi" + std::to_string(86 + rng() % 3) + "=" + std::to_string(rng() % 0x4000) + "\n";
        } else {
          text += "Qi" + std::string(1, static_cast<char>('0' + rng() % 10)) + "=junk\n\n";
        }
      }
      send_chunked(psx, rng, text);
      ++psx_actions;
      if (rng() % 400 == 0) {
        (rng() % 2 ? psx.close_connection() : psx.reset_connection());
        ++drops;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 8));
    }
  });

  std::thread keys([&] {
    std::mt19937 rng(2);
    const std::pair<int, int> positions[] = {{1, 0}, {2, 3}, {4, 5}, {5, 7}, {6, 1}, {9, 6}, {2, 7}, {3, 1}, {3, 2}};
    while (running) {
      std::vector<std::uint8_t> report(10, 0);
      report[0] = 1;
      const int held = static_cast<int>(rng() % 3);
      for (int k = 0; k < held; ++k) {
        const auto [byte, bit] = positions[rng() % 9];
        report[static_cast<std::size_t>(byte)] |= static_cast<std::uint8_t>(1u << bit);
      }
      const int repeats = 1 + static_cast<int>(rng() % 40);  // brightness holds run past 0.5 s
      for (int r = 0; r < repeats && running; ++r) {
        backend.unit->push_input(report);
        ++key_reports;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
      }
    }
  });

  std::thread window([&] {
    std::mt19937 rng(3);
    while (running) {
      const unsigned action = rng() % 10;
      // As the window does, a failure of the action is reported, not fatal: a write to a unit
      // whose cable was just pulled fails before the bridge notices the unplug, and a single
      // write may fail.
      try {
        if (action < 6) {
          link->set_active_cdu(std::string(1, "LCR"[rng() % 3]));
        } else {
          link->show_about_overlay();
          std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 50));
          link->hide_about_overlay();
        }
      } catch (const Error& error) {
        if (!reconnect || error.kind() != ErrorKind::Io) {
          ADD_FAILURE() << "window action failed: " << describe_error(error);
          running = false;
        }
        ++window_action_failures;
      }
      ++window_actions;
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 80));
    }
  });

  // The cable: pulled out now and then, for a moment or for longer than the bridge's search;
  // between the unplugs a single write fails now and then.
  std::thread cable([&] {
    std::mt19937 rng(5);
    const auto pause = [&](int from_ms, int to_ms) {
      const auto until =
          Clock::now() + std::chrono::milliseconds(from_ms + static_cast<int>(rng() % (to_ms - from_ms)));
      while (running && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    while (reconnect && running) {
      pause(500, 4000);
      if (!running) break;
      if (rng() % 3 == 0) {
        backend.unit->fail_one_write_after(rng() % 40);
        ++failed_writes;
        continue;
      }
      backend.unit->unplug();
      ++unplugs;
      pause(100, 2500);
      backend.unit->plug_in();
    }
  });

  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  running = false;
  simulator.join();
  keys.join();
  window.join();
  cable.join();
  // A failure armed at the last moment must not cut the final frame, which nothing redraws.
  backend.unit->disarm_failures();
  backend.unit->plug_in();
  backend.unit->push_input({1, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // every key up
  if (reconnect) {
    // Plugged in for good: the bridge finds the unit within its search and brings it back.
    const auto back_deadline = Clock::now() + std::chrono::seconds(10);
    while (!(unit_state == UnitState::Running && !backend.unit->closed()) && Clock::now() < back_deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(unit_state, UnitState::Running);
  }

  // Let the brightness bar run out, then send the final state in full and compare.
  std::this_thread::sleep_for(std::chrono::milliseconds(2600));
  std::mt19937 rng(4);
  std::vector<std::string> screen_lines(42), color_lines(42);
  // The leading LF ends any partial line left over from a dropped connection.
  std::string final_state = "\nQi89=0\nQi90=0\nQi91=0\nQi248=" + std::to_string(0x2000 | 0x380000) + "\n";
  for (std::size_t i = 0; i < 42; ++i) {
    screen_lines[i] = "FINAL " + random_text(rng, 14);
    color_lines[i] = random_color_line(rng);
    final_state += "Qs" + std::to_string(62 + i) + "=" + screen_lines[i] + "\n";
    final_state += "Qs" + std::to_string(500 + i) + "=" + color_lines[i] + "\n";
  }
  const auto send_deadline = Clock::now() + std::chrono::seconds(15);
  while (!psx.send(final_state)) {
    ASSERT_LT(Clock::now(), send_deadline) << "the link did not reconnect";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // What the unit must show for whichever CDU is active once the traffic has settled.
  const auto expected_for = [&](const std::string& cdu) {
    const CduConfig& row = cdu_config(cdu);
    std::vector<std::string> lines, colors;
    for (std::size_t i = 0; i < 14; ++i) {
      lines.push_back(screen_lines[static_cast<std::size_t>(row.screen_qs_lines[i] - 62)]);
      colors.push_back(color_lines[static_cast<std::size_t>(row.color_qs_start - 500) + i]);
    }
    return lines_to_display_cells(lines, colors, 'w');
  };
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (display.screen() != expected_for(runtime.get_active_cdu()) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string active = runtime.get_active_cdu();
  EXPECT_EQ(display.screen(), expected_for(active)) << "active CDU " << active;
  EXPECT_TRUE(display.problems().empty()) << ::testing::PrintToString(display.problems());

  // Shutdown: quick, the blank screen last, nothing after it.
  const auto stop_started = Clock::now();
  shutdown.set();
  bridge.join();
  const double stop_seconds = std::chrono::duration<double>(Clock::now() - stop_started).count();
  EXPECT_LT(stop_seconds, 3.0);
  const int screens_at_end = display.screens_received();
  const std::size_t writes_at_end = backend.unit->written_count();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(display.screens_received(), screens_at_end);
  EXPECT_EQ(backend.unit->written_count(), writes_at_end);
  EXPECT_EQ(display.screen(), make_blank_display());
  EXPECT_EQ(logs.messages().back(), "[END]");
  EXPECT_TRUE(errors.str().empty()) << errors.str();

  RuntimeConfig reread;
  EXPECT_NO_THROW(load_config(ini, reread));
  EXPECT_EQ(reread.get_active_cdu(), active);
  EXPECT_NE(read_file(ini).find("# keep this comment"), std::string::npos);

  std::printf(
      "soak%s: %.0f s, %ld simulator bursts, %ld key reports, %ld window actions (%ld failed on a pulled cable or a "
      "failed write), "
      "%ld dropped connections, %ld unplugs, %ld single failed writes, %d screens\n",
      reconnect ? " (RECONNECT = yes)" : "", seconds, psx_actions.load(), key_reports.load(), window_actions.load(),
      window_action_failures.load(), drops.load(), unplugs.load(), failed_writes.load(), screens_at_end);
  EXPECT_GT(drops.load(), 0);
  if (reconnect) {
    EXPECT_GT(unplugs.load(), 0);
    EXPECT_GT(failed_writes.load(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Reconnect, SoakTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Yes" : "No"; });

}  // namespace
}  // namespace larkspan::testing
