/*
 * Keeps the log's lines and scroll offset, and wraps the lines for drawing. Messages wait in a
 * locked queue until take_queued() moves them into lines_, which is used without the lock and so
 * belongs to one thread. picture() records the width that later scrolls and drags wrap at, so
 * their line totals match what was drawn.
 */
#include "ui/window_log.h"

#include <QFontMetrics>
#include <algorithm>
#include <iterator>

#include "ui/log_view.h"
#include "ui/window_theme.h"

namespace larkspan {

WindowLog::WindowLog(const QPaintDevice* device) : device_(device), font_(log_view_font()) {}

void WindowLog::queue(const std::string& message) {
  std::lock_guard guard(queue_lock_);
  queue_.push_back(message);
}

void WindowLog::take_queued() {
  std::deque<std::string> messages;
  {
    // The lock covers just the swap, so threads calling queue() do not wait while the messages are
    // appended.
    std::lock_guard guard(queue_lock_);
    messages.swap(queue_);
  }
  for (const auto& message : messages) append(message);
}

void WindowLog::append(const std::string& message) {
  // The revision stays as it is when a message adds no line.
  if (append_log_message(lines_, message) > 0) ++revision_;
}

std::vector<std::string> WindowLog::wrap_line(const std::string& text, int max_width) const {
  const QFontMetrics metrics(font_, device_);
  return wrap_log_line(text, max_width, [&metrics](std::u32string_view piece) {
    return metrics.horizontalAdvance(QString::fromUcs4(piece.data(), static_cast<qsizetype>(piece.size())));
  });
}

std::vector<std::string> WindowLog::wrapped_lines() const {
  const int width = std::max(LOG_MIN_CONTENT_WIDTH, content_width_);
  std::vector<std::string> visual;
  for (const auto& line : lines_) {
    auto wrapped = wrap_line(line, width);
    visual.insert(visual.end(), std::make_move_iterator(wrapped.begin()), std::make_move_iterator(wrapped.end()));
  }
  return visual;
}

LogPicture WindowLog::picture(const std::optional<LogLayout>& layout) {
  LogPicture picture{{}, {}, font_};
  thumb_.reset();
  if (!layout) return picture;
  // Set before wrapping, since wrapped_lines() reads it.
  content_width_ = std::max(LOG_MIN_CONTENT_WIDTH, layout->content.width());
  picture.lines = wrapped_lines();
  picture.scroll = log_scroll(*layout, static_cast<int>(picture.lines.size()), scroll_offset_);
  // Stores the clamped offset, so that the next scroll starts from what is shown.
  scroll_offset_ = picture.scroll.offset;
  thumb_ = picture.scroll.thumb;
  return picture;
}

void WindowLog::scroll(int delta, const std::optional<CanvasRect>& track) {
  const int total = static_cast<int>(wrapped_lines().size());
  scroll_offset_ = clamp_log_offset(scroll_offset_ + delta, total, scroll_log_line_count(track));
}

bool WindowLog::drag_thumb(const CanvasRect& track, int pointer_y) {
  const auto offset =
      log_drag_offset(track, scroll_log_line_count(track), static_cast<int>(wrapped_lines().size()), pointer_y);
  if (!offset) return false;
  scroll_offset_ = *offset;
  return true;
}

// Joins the unwrapped lines, with no newline after the last.
std::string WindowLog::text() const {
  std::string text;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines_[i];
  }
  return text;
}

}  // namespace larkspan
