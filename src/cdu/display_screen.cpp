#include "cdu/display_sender.h"

#include <algorithm>

#include "core/status_log.h"
#include "core/utf8.h"

namespace larkspan {

namespace {
constexpr std::size_t REPORT_SIZE = 64;
constexpr std::size_t SCREEN_BYTES_PER_REPORT = 63;
constexpr std::uint8_t SCREEN_REPORT_ID = 0xF2;
}  // namespace

void DirectHidDisplaySender::send_cdu_display_bytes(const std::vector<std::uint8_t>& byte_data) {
  for (std::size_t pos = 0; pos < byte_data.size(); pos += SCREEN_BYTES_PER_REPORT) {
    std::vector<std::uint8_t> report(REPORT_SIZE, 0);
    report[0] = SCREEN_REPORT_ID;
    const std::size_t count = std::min(SCREEN_BYTES_PER_REPORT, byte_data.size() - pos);
    const auto first = byte_data.begin() + static_cast<std::ptrdiff_t>(pos);
    std::copy(first, first + static_cast<std::ptrdiff_t>(count), report.begin() + 1);
    _write_report(report);
  }
}

void DirectHidDisplaySender::send_lines(const std::vector<std::string>& lines,
                                        const std::optional<std::vector<std::string>>& color_lines) {
  if (!started_) return;
  const auto cells = lines_to_display_cells(lines, color_lines, runtime_.get_cdu_color().front());
  send_cdu_display_bytes(display_to_bytes(cells));
  log_debug("[CDU] direct HID frame sent");
}

void DirectHidDisplaySender::show_welcome_screen(const std::string& version, double seconds) {
  if (!started_) return;
  send_cdu_display_bytes(display_to_bytes(welcome_screen(version)));
  if (seconds != 0) clock_.sleep_for(seconds);
}

void DirectHidDisplaySender::show_welcome_screen_with_status(const std::string& version, const std::string& status,
                                                             char color) {
  if (!started_) return;
  std::vector<DisplayCell> screen = welcome_screen(version);
  put_colored_text(screen, FMC_HEIGHT - 1, 0, utf8_decode_lossy(status), std::string_view(&color, 1));
  send_cdu_display_bytes(display_to_bytes(screen));
}

void DirectHidDisplaySender::force_blank_display() { send_cdu_display_bytes(display_to_bytes(make_blank_display())); }

}  // namespace larkspan
