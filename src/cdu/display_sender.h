#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cdu/font_payload.h"
#include "cdu/screen_encoding.h"
#include "core/bridge_ports.h"
#include "core/clock.h"
#include "core/device_identity.h"
#include "core/hid_device.h"
#include "core/runtime_config.h"

namespace larkspan {

inline constexpr double DISPLAY_STARTUP_SETTLE_SECONDS = 0.3;
inline constexpr double DISPLAY_FONT_HEAD_DELAY_SECONDS = 0.05;
inline constexpr double DISPLAY_FONT_DATA_DELAY_SECONDS = 0.2;
inline constexpr double DISPLAY_INIT_DELAY_SECONDS = 0.1;
inline constexpr double DISPLAY_CLEAR_DELAY_SECONDS = 0.1;

using TimeId = std::array<std::uint8_t, 3>;

// Command headers by name: command code, zeros, and (except "0701") the payload length.
extern const std::map<std::string, std::vector<std::uint8_t>> DISPLAY_CMD_HEADERS;

// The time id from the local wall clock: milliseconds/4, seconds*3 mod 256, minutes.
TimeId wall_clock_time_id();

// Drives the unit's screen: command reports (F0) for fonts and set-up, screen data
// reports (F2) for screens. Writes hold the shared HID lock for one report at a time; one
// stream (a call's commands, or one screen) is written whole before the next begins.
//
// The unit reads each kind of report as one byte stream: a command runs on over as many
// reports as its length says, a screen from its first cell's mark to its last's. A write that
// fails in the middle of a stream (the unit still plugged in) leaves the unit waiting for the
// rest of the command or screen it was in; the sender keeps that rest and sends it before its
// next stream of that kind, so that the unit reads the next stream from its start. start()
// drops what is owed: it runs on a unit just opened, which after an unplug has powered up
// anew and waits for nothing.
class DirectHidDisplaySender final : public CduDisplay {
 public:
  DirectHidDisplaySender(std::shared_ptr<HidDevice> device, std::shared_ptr<std::mutex> hid_lock, DestId dest,
                         RuntimeConfig& runtime, const Clock& clock,
                         std::function<TimeId()> time_id = wall_clock_time_id);

  // CduDisplay
  void start() override;
  bool start_unless(const std::function<bool()>& stop_asked) override;
  void show_welcome_screen(const std::string& version, double seconds) override;
  void show_welcome_screen_with_status(const std::string& version, const std::string& status, char color) override;
  void force_blank_display() override;
  void stop() override;
  void send_lines(const std::vector<std::string>& lines,
                  const std::optional<std::vector<std::string>>& color_lines) override;
  void finish_cut_streams() override;

  // The command channel.
  void send_display_commands(const std::vector<DisplayCommand>& commands);
  DisplayCommand _full_command(const std::string& header_name, const std::vector<std::uint8_t>& payload = {}) const;
  std::vector<DisplayCommand> pfp_init_commands() const;
  std::vector<DisplayCommand> clear_commands() const;
  FontSections load_embedded_font_commands() const;
  // Replaces the embedded font container that start() loads (base64 text).
  void set_font_payload(std::string payload_b64) { font_payload_ = std::move(payload_b64); }
  // A fresh 64-byte F0 report with the next counter value in byte 2.
  std::vector<std::uint8_t> _new_message();
  TimeId _time_bytes() const { return time_id_(); }
  // Writes one 64-byte report under the HID lock; throws on a wrong length or a failed write.
  void _write_report(const std::vector<std::uint8_t>& report);

  // The screen path.
  void send_cdu_display_bytes(const std::vector<std::uint8_t>& byte_data);
  // Hands a copy of every page drawn from now on (frames, welcome screens, blank screens) to
  // `listener`, just before it is written to the unit; the window's screen view reads them.
  void set_screen_listener(ScreenListener listener);

  bool started() const { return started_.load(); }
  std::uint8_t counter() const { return counter_; }

 private:
  // Writes `bytes` as command reports; `command_ends` are the offsets where its commands end.
  // After a failed write the rest of the command the failed report began inside is owed; when
  // `owed_already` the stream is itself such a rest, inside a command from its first byte.
  void write_command_bytes_locked(const std::vector<std::uint8_t>& bytes, const std::vector<std::size_t>& command_ends,
                                  bool owed_already);
  // Tells the listener of the page, then writes it as one screen.
  void send_screen(const std::vector<DisplayCell>& cells);
  // Writes `bytes` as screen data reports; after a failed write the rest of them is owed,
  // unless nothing of a new screen had been written yet.
  void write_screen_bytes_locked(const std::vector<std::uint8_t>& bytes, bool owed_already);
  // Sends what is owed of each kind; errors go to the caller.
  void finish_cut_commands_locked();
  void finish_cut_screen_locked();

  std::shared_ptr<HidDevice> device_;
  std::shared_ptr<std::mutex> hid_lock_;
  DestId dest_;
  RuntimeConfig& runtime_;
  const Clock& clock_;
  std::function<TimeId()> time_id_;
  // One stream at a time, whole; taken before the HID lock. It guards the counter and what is
  // owed too.
  std::mutex stream_lock_;
  std::uint8_t counter_ = 0;
  std::vector<std::uint8_t> owed_command_bytes_;  // the rest of a cut command
  std::vector<std::uint8_t> owed_screen_bytes_;   // the rest of a cut screen
  ScreenListener screen_listener_;                // told each page drawn; none by default
  std::atomic<bool> started_{false};
  bool settled_ = false;                     // the settle pause has been waited (start() runs on one thread)
  std::optional<std::string> font_payload_;  // the embedded container unless replaced
};

}  // namespace larkspan
