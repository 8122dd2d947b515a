#include "ui/window_frames.h"

#include <QMargins>
#include <QRect>
#include <QRegion>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace larkspan {

namespace {

constexpr int MAX_WINDOW_SIZE = 10000;
// The frame around the full window, at most (title bar, borders), for fitting a saved window
// onto the screen before its real frame is known.
constexpr QMargins FRAME_ALLOWANCE(8, 36, 8, 8);

std::optional<QPoint> to_qpoint(const std::optional<ScreenPoint>& point) {
  if (!point) return std::nullopt;
  return QPoint(point->x, point->y);
}

std::optional<ScreenPoint> to_screen_point(const std::optional<QPoint>& point) {
  if (!point) return std::nullopt;
  return ScreenPoint{point->x(), point->y()};
}

}  // namespace

QRect fit_on_screens(const QRect& frame, const std::vector<QRect>& screens) {
  if (screens.empty()) return frame;
  QRegion uncovered(frame);
  for (const QRect& screen : screens) uncovered -= QRegion(screen);
  if (uncovered.isEmpty()) return frame;
  // The screen it overlaps most, or the nearest.
  const QRect* target = nullptr;
  long long target_overlap = -1;
  long long target_distance = 0;
  for (const QRect& screen : screens) {
    const QRect seen = frame.intersected(screen);
    const long long overlap = seen.isEmpty() ? 0 : static_cast<long long>(seen.width()) * seen.height();
    const long long dx = std::max({0, screen.left() - frame.right(), frame.left() - screen.right()});
    const long long dy = std::max({0, screen.top() - frame.bottom(), frame.top() - screen.bottom()});
    const long long distance = dx * dx + dy * dy;
    if (overlap > target_overlap || (overlap == target_overlap && distance < target_distance)) {
      target = &screen;
      target_overlap = overlap;
      target_distance = distance;
    }
  }
  const int width = std::min(frame.width(), target->width());
  const int height = std::min(frame.height(), target->height());
  return QRect(std::clamp(frame.x(), target->left(), target->left() + target->width() - width),
               std::clamp(frame.y(), target->top(), target->top() + target->height() - height), width, height);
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
  const QSize saved_size(std::clamp(placement.width, FULL_WINDOW_WIDTH, MAX_WINDOW_SIZE),
                         std::clamp(placement.height, FULL_WINDOW_HEIGHT, MAX_WINDOW_SIZE));
  const QSize frame_extra(FRAME_ALLOWANCE.left() + FRAME_ALLOWANCE.right(),
                          FRAME_ALLOWANCE.top() + FRAME_ALLOWANCE.bottom());
  const std::optional<QPoint> saved_position = to_qpoint(placement.position);
  // Without a place of its own the window goes where the desktop puts it, on the first screen:
  // only its size is fitted there.
  const std::vector<QRect> fit_to = saved_position || screens.empty() ? screens : std::vector<QRect>{screens.front()};
  const QPoint frame_place = saved_position.value_or(fit_to.empty() ? QPoint() : fit_to.front().topLeft());
  const QRect frame = fit_on_screens(QRect(frame_place, saved_size + frame_extra), fit_to);
  full_size_ = (frame.size() - frame_extra).expandedTo(QSize(FULL_WINDOW_WIDTH, FULL_WINDOW_HEIGHT));
  full_position_.reset();
  if (saved_position) full_position_ = frame.topLeft();
  mini_position_ = to_qpoint(placement.mini_position);
  if (mini_position_) {
    mini_position_ =
        fit_on_screens(QRect(*mini_position_, QSize(MINI_WINDOW_WIDTH, MINI_WINDOW_HEIGHT)), screens).topLeft();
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
