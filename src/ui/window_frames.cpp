#include "ui/window_frames.h"

#include <QRect>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace larkspan {

namespace {

constexpr int MAX_WINDOW_SIZE = 10000;

}  // namespace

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

void WindowFrames::to_mini(QWidget& window) {
  full_size_ = window.size();
  full_position_ = window.pos();
  const QPoint target = mini_position_.value_or(window.pos());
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
  window.setGeometry(QRect(target, QSize(MINI_WINDOW_WIDTH, MINI_WINDOW_HEIGHT)));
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
