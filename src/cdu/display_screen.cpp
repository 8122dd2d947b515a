/*
 * Draws whole pages on the unit's screen: cells are encoded to bytes, cut into F2 reports and
 * written one report at a time. Text pages, welcome screens and the blank screen meet in
 * `send_screen`; `send_cdu_display_bytes` takes bytes already encoded and tells no listener. Both
 * hold the stream lock until the page is out, so that pages do not mix. When a write fails, the
 * error reaches the caller.
 */
#include "cdu/display_sender.h"

#include <algorithm>
#include <utility>

#include "core/status_log.h"

namespace larkspan {

namespace {
constexpr std::size_t SCREEN_BYTES_PER_REPORT = 63;
constexpr std::uint8_t SCREEN_REPORT_ID = 0xF2;
}  // namespace

void DirectHidDisplaySender::send_cdu_display_bytes(const std::vector<std::uint8_t>& byte_data) {
  if (byte_data.empty()) return;
  std::lock_guard stream(stream_lock_);
  finish_cut_screen_locked();
  write_screen_bytes_locked(byte_data, false);
}

void DirectHidDisplaySender::set_screen_listener(ScreenListener listener) {
  std::lock_guard stream(stream_lock_);
  screen_listener_ = std::move(listener);
}

void DirectHidDisplaySender::send_screen(const std::vector<DisplayCell>& cells) {
  const std::vector<std::uint8_t> bytes = display_to_bytes(cells);
  std::lock_guard stream(stream_lock_);
  // Under the stream lock, so that the listener sees the pages in the order the unit gets them.
  if (screen_listener_) screen_listener_(cells);
  finish_cut_screen_locked();
  write_screen_bytes_locked(bytes, false);
}

void DirectHidDisplaySender::write_screen_bytes_locked(const std::vector<std::uint8_t>& bytes, bool owed_already) {
  for (std::size_t pos = 0; pos < bytes.size(); pos += SCREEN_BYTES_PER_REPORT) {
    // A fresh zeroed report each round pads the short last one: 130 bytes go out as 63, 63 and 4.
    std::vector<std::uint8_t> report(HID_REPORT_SIZE, 0);
    report[0] = SCREEN_REPORT_ID;
    const std::size_t count = std::min(SCREEN_BYTES_PER_REPORT, bytes.size() - pos);
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(pos);
    std::copy(first, first + static_cast<std::ptrdiff_t>(count), report.begin() + 1);
    try {
      _write_report(report);
    } catch (...) {
      // A screen that has begun on the unit waits for the rest of its cells.
      if (pos > 0 || owed_already) owed_screen_bytes_.assign(first, bytes.end());
      throw;
    }
  }
}

void DirectHidDisplaySender::finish_cut_screen_locked() {
  if (owed_screen_bytes_.empty()) return;
  // Emptied before the write, so that success leaves nothing owed. With `true`, a failure at the
  // very first byte stores the rest again; a new screen failing there owes nothing.
  write_screen_bytes_locked(std::exchange(owed_screen_bytes_, {}), true);
}

void DirectHidDisplaySender::send_lines(const std::vector<std::string>& lines,
                                        const std::optional<std::vector<std::string>>& color_lines) {
  // Until the first start() has finished, pages are dropped without an error.
  if (!started_) return;
  send_screen(lines_to_display_cells(lines, color_lines, runtime_.get_cdu_color().front()));
  log_debug("[CDU] direct HID frame sent");
}

void DirectHidDisplaySender::show_welcome_screen(const std::string& version, double seconds) {
  if (!started_) return;
  send_screen(welcome_screen(version));
  if (seconds != 0) clock_.sleep_for(seconds);
}

void DirectHidDisplaySender::show_welcome_screen_with_status(const std::string& version, const std::string& status,
                                                             char color) {
  if (!started_) return;
  send_screen(welcome_screen_with_status(version, status, color));
}

// Has no `started_` check, so it writes even when start() never finished.
void DirectHidDisplaySender::force_blank_display() { send_screen(make_blank_display()); }

}  // namespace larkspan
