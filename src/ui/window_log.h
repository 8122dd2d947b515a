#pragma once

#include <QFont>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ui/canvas.h"
#include "ui/window_layout.h"
#include "ui/window_painter.h"

class QPaintDevice;

namespace larkspan {

// The status window's log: messages queued from any thread and taken in at each refresh, the
// newest lines, and where the view is scrolled. Lines are wrapped, for drawing and scrolling,
// at the width of the content area last drawn, as the log font measures them on the window.
// Main thread only, except queue.
class WindowLog {
 public:
  explicit WindowLog(const QPaintDevice* device);

  void queue(const std::string& message);
  void take_queued();
  void append(const std::string& message);

  std::vector<std::string> wrap_line(const std::string& text, int max_width) const;
  std::vector<std::string> wrapped_lines() const;
  // The log as a redraw in `layout` shows it (wrapped at its content's width, the offset
  // clamped, the thumb placed); nothing without a layout, as in mini mode.
  LogPicture picture(const std::optional<LogLayout>& layout);
  // Scrolls by `delta` lines, counting as visible what `track` shows (see scroll_log_line_count).
  void scroll(int delta, const std::optional<CanvasRect>& track);
  // Scrolls so that the thumb's middle is at `pointer_y` on `track`; false when nothing can
  // scroll.
  bool drag_thumb(const CanvasRect& track, int pointer_y);

  // The stored lines joined by line feeds.
  std::string text() const;
  const std::deque<std::string>& lines() const { return lines_; }
  // Counts the messages that added lines, so that a refresh sees new lines even once the
  // store is full.
  std::uint64_t revision() const { return revision_; }
  int scroll_offset() const { return scroll_offset_; }
  int content_width() const { return content_width_; }
  // The thumb as the last redraw placed it; absent when it drew none.
  const std::optional<CanvasRect>& thumb() const { return thumb_; }

 private:
  const QPaintDevice* device_;
  QFont font_;
  std::mutex queue_lock_;
  std::deque<std::string> queue_;
  std::deque<std::string> lines_;
  std::uint64_t revision_ = 0;
  int scroll_offset_ = 0;
  int content_width_ = 0;
  std::optional<CanvasRect> thumb_;
};

}  // namespace larkspan
