#include "ui/window_frames.h"

#include <QRect>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace larkspan {

namespace {

constexpr int MAX_WINDOW_SIZE = 10000;
// A window is reachable when this much of its top band lies on one screen (less for a
// smaller window): enough to drag it by.
constexpr int TOP_BAND_HEIGHT = 30;
constexpr int MIN_REACHABLE_WIDTH = 60;
constexpr int MIN_REACHABLE_HEIGHT = 20;

std::optional<QPoint> to_qpoint(const std::optional<ScreenPoint>& point) {
  if (!point) return std::nullopt;
  return QPoint(point->x, point->y);
}

std::optional<ScreenPoint> to_screen_point(const std::optional<QPoint>& point) {
  if (!point) return std::nullopt;
  return ScreenPoint{point->x(), point->y()};
}

}  // namespace

bool reachable_on_screens(const QRect& window, const std::vector<QRect>& screens) {
  const QRect band(window.topLeft(), QSize(window.width(), std::min(window.height(), TOP_BAND_HEIGHT)));
  return std::any_of(screens.begin(), screens.end(), [&](const QRect& screen) {
    const QRect seen = band.intersected(screen);
    return !seen.isEmpty() && seen.width() >= std::min(MIN_REACHABLE_WIDTH, band.width()) &&
           seen.height() >= std::min(MIN_REACHABLE_HEIGHT, band.height());
  });
}

void WindowFrames::set_up(QWidget& window) {
  window.setMinimumSize(FULL_WINDOW_WIDTH, FULL_WINDOW_HEIGHT);
  window.setMaximumSize(MAX_WINDOW_SIZE, MAX_WINDOW_SIZE);
  window.resize(FULL_WINDOW_WIDTH, FULL_WINDOW_HEIGHT);
}

void WindowFrames::toggle(QWidget& window) {
  if (mini_) {
    to_full(window);
  } else {
    to_mini(window);
  }
}

void WindowFrames::restore(QWidget& window, const WindowPlacement& placement, const std::vector<QRect>& screens) {
  full_size_ = QSize(std::clamp(placement.width, FULL_WINDOW_WIDTH, MAX_WINDOW_SIZE),
                     std::clamp(placement.height, FULL_WINDOW_HEIGHT, MAX_WINDOW_SIZE));
  full_position_ = to_qpoint(placement.position);
  if (full_position_ && !reachable_on_screens(QRect(*full_position_, full_size_), screens)) full_position_.reset();
  mini_position_ = to_qpoint(placement.mini_position);
  if (mini_position_ &&
      !reachable_on_screens(QRect(*mini_position_, QSize(MINI_WINDOW_WIDTH, MINI_WINDOW_HEIGHT)), screens)) {
    mini_position_.reset();
  }
  window.resize(full_size_);
  if (full_position_) window.move(*full_position_);
  if (placement.mini) enter_mini(window, mini_position_ ? mini_position_ : full_position_, window.isVisible());
}

WindowPlacement WindowFrames::placement(const QWidget& window, bool positions_known) const {
  WindowPlacement placement;
  placement.mini = mini_;
  const QSize full_size = mini_ ? full_size_ : window.size();
  placement.width = full_size.width();
  placement.height = full_size.height();
  if (!positions_known) return placement;
  // A window never shown nor moved has no place of its own yet. The mini window has no frame:
  // its place is its geometry's, which holds at once where the frame's place may still count
  // the full window's frame for a moment after the change.
  const bool placed = window.isVisible() || window.testAttribute(Qt::WA_Moved);
  const std::optional<QPoint> here =
      placed ? std::optional<QPoint>(mini_ ? window.geometry().topLeft() : window.pos()) : std::nullopt;
  placement.position = to_screen_point(mini_ ? full_position_ : here);
  placement.mini_position = to_screen_point(mini_ ? here : mini_position_);
  return placement;
}

void WindowFrames::to_mini(QWidget& window) {
  full_size_ = window.size();
  full_position_ = window.pos();
  enter_mini(window, mini_position_.value_or(window.pos()), true);
}

void WindowFrames::enter_mini(QWidget& window, const std::optional<QPoint>& target, bool show) {
  window.hide();
  mini_ = true;
  Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
#if defined(_WIN32)
  // A tool window stays off the task bar.
  flags |= Qt::Tool;
#endif
  window.setWindowFlags(flags);
  window.setMinimumSize(MINI_WINDOW_WIDTH, MINI_WINDOW_HEIGHT);
  window.setMaximumSize(MINI_WINDOW_WIDTH, MINI_WINDOW_HEIGHT);
  // Without a frame the window's geometry is its screen rectangle; this avoids the frame
  // size the framed window left behind.
  if (target) {
    window.setGeometry(QRect(*target, QSize(MINI_WINDOW_WIDTH, MINI_WINDOW_HEIGHT)));
  } else {
    window.resize(MINI_WINDOW_WIDTH, MINI_WINDOW_HEIGHT);
  }
  if (!show) return;
  window.show();
  window.raise();
#if defined(__APPLE__)
  // The window server may drop the level while the window is re-created; set it again.
  QTimer::singleShot(0, &window, [this, &window] {
    if (mini_ && window.windowHandle() != nullptr) window.windowHandle()->setFlag(Qt::WindowStaysOnTopHint, true);
  });
#endif
}

void WindowFrames::to_full(QWidget& window) {
  mini_position_ = window.pos();
  window.hide();
  mini_ = false;
  window.setWindowFlags(Qt::Window);
  window.setMinimumSize(FULL_WINDOW_WIDTH, FULL_WINDOW_HEIGHT);
  window.setMaximumSize(MAX_WINDOW_SIZE, MAX_WINDOW_SIZE);
  window.resize(full_size_);
  if (full_position_) window.move(*full_position_);
  window.show();
  // The frame is known only once shown; place it again should it have shifted the window.
  if (full_position_ && window.pos() != *full_position_) window.move(*full_position_);
  window.raise();
  window.activateWindow();
}

}  // namespace larkspan
