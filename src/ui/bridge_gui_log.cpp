// The log view of the status window: storing, wrapping, drawing and scrolling the log.
#include <QFontMetrics>

#include "ui/bridge_gui.h"

namespace larkspan {

void BridgeGui::_append_log(const std::string& message) {
  // The revision moves only when the message left at least one line, so a blank message does not
  // count as a change.
  if (append_log_message(log_lines_, message) > 0) ++log_revision_;
}

std::vector<std::string> BridgeGui::_wrap_log_line(const std::string& text, int max_width) const {
  const QFontMetrics metrics(log_font_, this);
  return wrap_log_line(text, max_width, [&metrics](std::u32string_view piece) {
    return metrics.horizontalAdvance(QString::fromUcs4(piece.data(), static_cast<qsizetype>(piece.size())));
  });
}

std::vector<std::string> BridgeGui::_wrapped_log_lines() const {
  // The floor keeps the wrap width usable while the content width is still small.
  const int width = std::max(LOG_MIN_CONTENT_WIDTH, log_content_width_);
  std::vector<std::string> visual;
  for (const auto& line : log_lines_) {
    auto wrapped = _wrap_log_line(line, width);
    visual.insert(visual.end(), std::make_move_iterator(wrapped.begin()), std::make_move_iterator(wrapped.end()));
  }
  return visual;
}

int BridgeGui::_visible_log_line_count() const { return scroll_log_line_count(log_track_bounds()); }

void BridgeGui::_scroll_log(int delta) {
  // In the mini window a scroll request changes nothing and draws nothing.
  if (frames_.mini()) return;
  // The offset counts wrapped lines, not stored ones, so the limit comes from wrapping the whole
  // log at the present width. One stored line that wraps to three adds three to the total.
  const int total = static_cast<int>(_wrapped_log_lines().size());
  log_scroll_offset_ = clamp_log_offset(log_scroll_offset_ + delta, total, _visible_log_line_count());
  _draw();
}

void BridgeGui::_drag_log_thumb(int pointer_y) {
  const auto track = log_track_bounds();
  if (!track) return;
  const auto offset =
      log_drag_offset(*track, _visible_log_line_count(), static_cast<int>(_wrapped_log_lines().size()), pointer_y);
  // Without a track or a resulting offset the log stays where it is, with no redraw.
  if (!offset) return;
  log_scroll_offset_ = *offset;
  _draw();
}

}  // namespace larkspan
