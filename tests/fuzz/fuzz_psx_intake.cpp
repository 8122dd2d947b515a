// The PSX text intake on arbitrary text in arbitrary chunks, with the window's CDU buttons and
// about panel in between. Two links that are never started (no sockets, no link threads) get
// the same text: one in the chunks the input asks for, the other in as few pieces as the
// window actions allow. Chunking must change nothing: both must hand the display the same
// frames, apply the same lights and end in the same runtime state. Every frame, also those of
// the frame timer threads, has 14 lines without line ends and 14 color lines or none, none
// comes while the about panel is open, and the runtime state stays valid throughout.
//
// Input: text, with control bytes 01 (chunk boundary), 02 x (the window switches to the CDU
// letter picked by x, some of them invalid) and 03 (the about panel opens or closes).
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/bridge_ports.h"
#include "core/clock.h"
#include "core/runtime_config.h"
#include "core/settings.h"
#include "fuzz/scratch_folder.h"
#include "os/ini_file.h"
#include "os/settings_file.h"
#include "psx/psx_sender.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

using namespace larkspan;

namespace {

constexpr std::uint8_t CHUNK_END = 0x01;
constexpr std::uint8_t WINDOW_SWITCH = 0x02;
constexpr std::uint8_t ABOUT_TOGGLE = 0x03;
constexpr std::string_view SAVED_MESSAGE_END = "saved to larkspan.ini";
constexpr const char* SETTINGS =
    "[PSX]\nhost = 127.0.0.1\nport = 10747\n\n[FMC]\nPID = BB37\nDID = 33BB\nATC_KEY = ALTN\nACTIVE_CDU = L\n"
    "BRIGHTNESS = 16\n";

void check(bool condition) {
  if (!condition) std::abort();
}

using Lines = std::vector<std::string>;

bool holds_line_end(const std::string& line) {
  return line.find('\n') != std::string::npos || (!line.empty() && line.back() == '\r');
}

// Frames are compared by digest, which keeps long runs of frames cheap.
std::uint64_t mix(std::uint64_t digest, std::uint64_t value) {
  return (digest ^ value) * 0x100000001B3ULL + (digest >> 29);
}

std::uint64_t frame_digest(const Lines& lines, const std::optional<Lines>& color_lines) {
  std::uint64_t digest = color_lines ? 1 : 2;
  for (const auto& line : lines) digest = mix(digest, std::hash<std::string>{}(line));
  if (color_lines) {
    for (const auto& line : *color_lines) digest = mix(digest, std::hash<std::string>{}(line));
  }
  return digest;
}

// Checks the shape of every frame. Keeps those handed over on the feeding thread, which come
// in an order and with a content that do not depend on timing as long as no frame timer has
// sent a frame (a timer that fires takes the pending change, and the frame, for itself), and
// the last frame of all.
class CheckingDisplay final : public CduDisplay {
 public:
  void start() override {}
  void show_welcome_screen(const std::string&, double seconds) override {
    check(seconds == 0);
    check(std::this_thread::get_id() == feeder_);
    ++welcome_screens;
  }
  // The link is never started here, so it has no link state to show.
  void show_welcome_screen_with_status(const std::string&, const std::string&, char) override { check(false); }
  void force_blank_display() override {}
  void stop() override {}
  void send_lines(const Lines& lines, const std::optional<Lines>& color_lines) override {
    // Screens wait while the about panel is open.
    check(!about_shown);
    check(lines.size() == 14);
    check(!color_lines || color_lines->size() == 14);
    for (const auto& line : lines) check(!holds_line_end(line));
    if (color_lines) {
      for (const auto& line : *color_lines) check(!holds_line_end(line));
    }
    const std::uint64_t digest = frame_digest(lines, color_lines);
    if (std::this_thread::get_id() == feeder_) {
      fed_frames = mix(fed_frames, digest);
    } else {
      ++timer_frames;
    }
    // Frames arrive one at a time, so the last one stored is the last one sent.
    last_frame = digest;
  }

  // Digest of the frames sent on the feeding thread, in order; 0 before any.
  std::uint64_t fed_frames = 0;
  std::atomic<int> timer_frames{0};
  // Digest of the last frame; 0 before any.
  std::atomic<std::uint64_t> last_frame{0};
  int welcome_screens = 0;
  std::atomic<bool> about_shown{false};

 private:
  const std::thread::id feeder_ = std::this_thread::get_id();
};

// Only the intake drives the annunciators, always on the feeding thread.
class CheckingLights final : public CduLights {
 public:
  void start() override {}
  void refresh_screen_brightness_keepalive() override {}
  void force_blackout() override {}
  void stop() override {}
  void apply_psx_cdu_lights_bitmask(long long state) override {
    check(std::this_thread::get_id() == feeder_);
    applied.push_back(state);
  }
  void change_screen_brightness_step(int) override {}
  int get_screen_brightness_step() override { return 16; }

  std::vector<long long> applied;

 private:
  const std::thread::id feeder_ = std::this_thread::get_id();
};

void check_runtime(const RuntimeConfig& runtime) {
  const std::string active = runtime.get_active_cdu();
  check(active == "L" || active == "C" || active == "R");
  const std::string color = runtime.get_cdu_color();
  check(color == "w" || color == "g");
  const int user = runtime.get_cdu_atc_altn_user();
  check(user == 0 || user == 1);
  check(runtime.get_cdu_atc_altn() == (runtime.get_nextgen_fmc() ? user : 0));
}

// One link with its own runtime state and checking parts. The runtime state is declared first
// so that it outlives the link.
struct Lane {
  explicit Lane(const std::filesystem::path& settings)
      : link{"127.0.0.1",   10747, display, lights, 0.03, runtime, {"PFP7 CPT", setting_saver(settings), true},
             steady_clock()} {}

  RuntimeConfig runtime;
  std::shared_ptr<CheckingDisplay> display = std::make_shared<CheckingDisplay>();
  std::shared_ptr<CheckingLights> lights = std::make_shared<CheckingLights>();
  PsxSender link;
  std::string pending;
  bool about_open = false;

  void feed_pending() {
    if (pending.empty()) return;
    link._handle_psx_text(pending);
    pending.clear();
    check_runtime(runtime);
  }
  void window_switch(const std::string& letter) {
    feed_pending();
    const bool valid = letter == "L" || letter == "C" || letter == "R" || letter == "c";
    check(link.set_active_cdu(letter) == valid);
    check_runtime(runtime);
  }
  void toggle_about() {
    feed_pending();
    about_open = !about_open;
    if (about_open) {
      link.show_about_overlay();
      display->about_shown = true;
    } else {
      display->about_shown = false;
      link.hide_about_overlay();
    }
  }
  // Shows the cached screen of the active CDU once more, so that every run ends in a frame.
  void finish() {
    feed_pending();
    if (about_open) toggle_about();
    check(link.set_active_cdu(runtime.get_active_cdu()));
    // Ends the frame timers and wakes the scratchpad clear threads from their hold.
    link.stop();
  }
};

struct Setup {
  testing::TempDir folder{testing::scratch_base_folder()};
  testing::LogRecorder log;
  testing::ScopedDebug debug{true};  // the debug lines format every value they are given
  std::filesystem::path settings = folder / "larkspan.ini";
  Setup() {
    // Written once: the commands update it in place, and it stays a valid settings file.
    testing::write_file(settings, SETTINGS);
  }
};

bool any_saved_message(const testing::LogRecorder& log) {
  for (const auto& message : log.messages()) {
    if (message.size() >= SAVED_MESSAGE_END.size() &&
        message.compare(message.size() - SAVED_MESSAGE_END.size(), SAVED_MESSAGE_END.size(), SAVED_MESSAGE_END) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  setup.log.clear();

  Lane chunked{setup.settings};
  Lane whole{setup.settings};
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t byte = data[i];
    if (byte == CHUNK_END) {
      chunked.feed_pending();
    } else if (byte == WINDOW_SWITCH) {
      static const char* const letters[] = {"L", "C", "R", "c", "X", ""};
      const std::string letter = letters[(i + 1 < size ? data[++i] : 0) % 6];
      chunked.window_switch(letter);
      whole.window_switch(letter);
    } else if (byte == ABOUT_TOGGLE) {
      chunked.toggle_about();
      whole.toggle_about();
    } else {
      chunked.pending.push_back(static_cast<char>(byte));
      whole.pending.push_back(static_cast<char>(byte));
    }
  }
  chunked.finish();
  whole.finish();

  check(chunked.display->last_frame != 0);
  check(chunked.display->last_frame == whole.display->last_frame);
  if (chunked.display->timer_frames == 0 && whole.display->timer_frames == 0) {
    check(chunked.display->fed_frames == whole.display->fed_frames);
  }
  check(chunked.display->welcome_screens == whole.display->welcome_screens);
  check(chunked.lights->applied == whole.lights->applied);
  check(chunked.runtime.get_active_cdu() == whole.runtime.get_active_cdu());
  check(chunked.runtime.get_cdu_color() == whole.runtime.get_cdu_color());
  check(chunked.runtime.get_cdu_atc_altn_user() == whole.runtime.get_cdu_atc_altn_user());
  check(chunked.runtime.get_nextgen_fmc() == whole.runtime.get_nextgen_fmc());

  // An ATC key mode command saves the user's choice: the file holds the last one.
  if (any_saved_message(setup.log)) {
    RuntimeConfig saved;
    load_config(setup.settings, saved);
    check(saved.get_cdu_atc_altn_user() == chunked.runtime.get_cdu_atc_altn_user());
  }
  return 0;
}
