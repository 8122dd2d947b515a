#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/bridge_ports.h"
#include "core/error.h"
#include "core/runtime_config.h"
#include "core/settings.h"
#include "os/ini_file.h"
#include "os/settings_file.h"
#include "psx/psx_sender.h"
#include "psx/tcp_connection.h"
#include "support/fake_clock.h"
#include "support/log_recorder.h"
#include "support/psx_standin.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace larkspan::testing {

using SteadyTime = std::chrono::steady_clock::time_point;

inline double seconds_between(SteadyTime from, SteadyTime to) {
  return std::chrono::duration<double>(to - from).count();
}

inline void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The codes the system's sockets give a refused and a reset connection: Winsock's own on
// Windows, errno values elsewhere.
#if defined(_WIN32)
inline constexpr int CONNECTION_REFUSED = 10061;  // WSAECONNREFUSED
inline constexpr int CONNECTION_RESET = 10054;    // WSAECONNRESET
#else
inline constexpr int CONNECTION_REFUSED = ECONNREFUSED;
inline constexpr int CONNECTION_RESET = ECONNRESET;
#endif

// A system error as the link prints it: "[Errno 111] Connection refused".
inline std::string errno_text(int code) {
  return "[Errno " + std::to_string(code) + "] " + std::system_category().message(code);
}

// One thing drawn on the unit: a frame, or the welcome screen (with the link state on its
// bottom row when `status` is not empty, in the color `status_color`).
struct Drawing {
  bool welcome = false;
  std::vector<std::string> lines;
  std::optional<std::vector<std::string>> colors;
  SteadyTime at;
  std::string status;
  char status_color = 0;
};

// A display that records frames and welcome screens; sending can be made to fail.
class FrameRecorder final : public CduDisplay {
 public:
  void start() override {}
  void force_blank_display() override {}
  void stop() override {}
  void show_welcome_screen(const std::string& version, double seconds) override {
    std::lock_guard lock(mutex_);
    welcome_args_.push_back(version + " " + std::to_string(seconds));
    drawings_.push_back({true, {}, std::nullopt, std::chrono::steady_clock::now(), {}, 0});
  }
  void show_welcome_screen_with_status(const std::string&, const std::string& status, char color) override {
    std::lock_guard lock(mutex_);
    drawings_.push_back({true, {}, std::nullopt, std::chrono::steady_clock::now(), status, color});
  }
  void send_lines(const std::vector<std::string>& lines,
                  const std::optional<std::vector<std::string>>& color_lines) override {
    if (fail_sends.load()) throw Error(ErrorKind::Io, "hid.write returned 0 bytes");
    std::lock_guard lock(mutex_);
    drawings_.push_back({false, lines, color_lines, std::chrono::steady_clock::now(), {}, 0});
  }

  std::vector<Drawing> drawings() const {
    std::lock_guard lock(mutex_);
    return drawings_;
  }
  std::vector<Drawing> frames() const {
    std::vector<Drawing> out;
    for (const auto& d : drawings()) {
      if (!d.welcome) out.push_back(d);
    }
    return out;
  }
  std::size_t frame_count() const { return frames().size(); }
  std::optional<Drawing> last_frame() const {
    const auto all = frames();
    if (all.empty()) return std::nullopt;
    return all.back();
  }
  std::vector<std::string> welcome_args() const {
    std::lock_guard lock(mutex_);
    return welcome_args_;
  }
  bool wait_for_frames(std::size_t count, double timeout_seconds) const {
    return eventually([&] { return frame_count() >= count; }, timeout_seconds);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    drawings_.clear();
    welcome_args_.clear();
  }

  std::atomic<bool> fail_sends{false};

 private:
  mutable std::mutex mutex_;
  std::vector<Drawing> drawings_;
  std::vector<std::string> welcome_args_;
};

// Lights that record the PSX light bitmasks applied to them.
class LightsRecorder final : public CduLights {
 public:
  void start() override {}
  void refresh_screen_brightness_keepalive() override {}
  void force_blackout() override {}
  void stop() override {}
  void change_screen_brightness_step(int) override {}
  int get_screen_brightness_step() override { return 16; }
  void apply_psx_cdu_lights_bitmask(long long state) override {
    std::lock_guard lock(mutex_);
    masks_.push_back(state);
  }
  std::vector<long long> masks() const {
    std::lock_guard lock(mutex_);
    return masks_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<long long> masks_;
};

// A small send buffer for a connection: with the stand-in's small receive buffer, writes back up
// after a few kilobytes and long lines go out in several pieces.
inline constexpr int SMALL_SEND_BUFFER = 4096;

// The link's frame timer, CLR hold, brightness bar and pause after a failed read, in seconds.
inline constexpr double FRAME_DELAY = 0.05;
inline constexpr double CLR_HOLD = 1.0;
inline constexpr double BAR_TIME = 2.2;
inline constexpr double READ_FAILURE_PAUSE = 1.0;
// A connection that ends sooner than AT_ONCE after it was made is followed by RETRY_WAIT.
inline constexpr double AT_ONCE = 1.0;
inline constexpr double RETRY_WAIT = 5.0;

// 24 columns of one character.
inline std::string row_of(char c) { return std::string(24, c); }

// A link on its own runtime state, display and lights recorders, log recorder with debug on, a
// temporary settings file and a stand-in for the simulator; on the real clock, or on a fake one
// chosen before the link is made.
class PsxLinkFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    if (link) link->stop();
  }

  PsxSender& make_link(double min_interval_s = 0.02, long long port = -1) {
    link = std::make_unique<PsxSender>("127.0.0.1", port < 0 ? psx.port() : port, display, lights, min_interval_s,
                                       runtime, link_context(), link_clock(), send_buffer_bytes);
    return *link;
  }
  // The unit's label, the fixture's own settings file and the link state setting.
  PsxLinkContext link_context() {
    PsxLinkContext context{"PFP7 CPT", setting_saver(dir / "larkspan.ini"), show_link_state, "larkspan.ini",
                           frame_delay};
    context.on_status = [this](SimulatorLight light, const std::string& reason) {
      std::lock_guard guard(status_mutex);
      statuses.emplace_back(light, reason);
    };
    return context;
  }
  // What the link has told the status light so far.
  std::vector<std::pair<SimulatorLight, std::string>> status_history() {
    std::lock_guard guard(status_mutex);
    return statuses;
  }
  // Starts a link and waits until the stand-in has its client name line.
  PsxSender& connected_link(double min_interval_s = 0.02) {
    make_link(min_interval_s).start();
    EXPECT_TRUE(psx.wait_for_line(CLIENT_NAME, 5.0));
    // The client name line goes out just before the link takes the connection into use.
    EXPECT_TRUE(eventually([&] { return link->connected(); }, 2.0));
    return *link;
  }
  // Links made from now on run on a fake clock.
  FakeClock& use_fake_clock(FakeClock::Sleep sleep = FakeClock::Sleep::Advances) {
    fake = std::make_unique<FakeClock>(sleep);
    return *fake;
  }
  const Clock& link_clock() const { return fake ? static_cast<const Clock&>(*fake) : steady_clock(); }
  // Waits until the fake clock has `count` waits under way, then advances it by `seconds`.
  ::testing::AssertionResult advance_when_waiting(double seconds, std::size_t count = 1) {
    if (!fake->wait_for_waiting(count)) return ::testing::AssertionFailure() << "nothing waits on the clock";
    fake->advance(seconds);
    return ::testing::AssertionSuccess();
  }
  // Advances the fake clock by `step` every few milliseconds until `condition` holds: for a frame
  // timer that lines arriving over the socket may restart meanwhile.
  bool advance_until(const std::function<bool()>& condition, double step, double timeout_seconds = 2.0) {
    return eventually(
        [&] {
          if (condition()) return true;
          fake->advance(step);
          return false;
        },
        timeout_seconds);
  }
  int log_count(const std::string& message) const {
    int count = 0;
    for (const auto& m : log.messages()) count += m == message ? 1 : 0;
    return count;
  }
  bool log_has_prefix(const std::string& prefix) const {
    for (const auto& m : log.messages()) {
      if (m.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  bool wait_for_log(const std::string& message, double timeout_seconds) const {
    return eventually([&] { return log.contains(message); }, timeout_seconds);
  }
  bool wait_for_log_prefix(const std::string& prefix, double timeout_seconds) const {
    return eventually([&] { return log_has_prefix(prefix); }, timeout_seconds);
  }

  static constexpr const char* CLIENT_NAME = "clientName=Larkspan - PFP7 CPT";

  LogRecorder log;
  ScopedDebug debug{true};
  TempDir dir;
  RuntimeConfig runtime;
  std::shared_ptr<FrameRecorder> display = std::make_shared<FrameRecorder>();
  std::shared_ptr<LightsRecorder> lights = std::make_shared<LightsRecorder>();
  PsxStandIn psx;
  std::unique_ptr<FakeClock> fake;
  std::unique_ptr<PsxSender> link;
  // LINK_STATE for links made from now on.
  bool show_link_state = true;
  // The quiet time after the last screen line before a frame.
  double frame_delay = FRAME_DELAY;
  std::mutex status_mutex;
  std::vector<std::pair<SimulatorLight, std::string>> statuses;
  // The send buffer of the connections of links made from now on; 0: the system's default.
  int send_buffer_bytes = 0;
};

}  // namespace larkspan::testing
