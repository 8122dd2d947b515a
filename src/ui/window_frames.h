#pragma once

#include <QPoint>
#include <QSize>
#include <optional>

#include "ui/window_layout.h"

class QWidget;

namespace larkspan {

// The status window's two frames: the full window, framed and resizable from its smallest
// size, and the mini window, frameless, of fixed size and on top of the others. Each comes
// back where it was left: the full window at its last size and place, the mini window at its
// last place (the first time, where the full window was).
class WindowFrames {
 public:
  // Gives a new window the full frame's size limits and its first size.
  static void set_up(QWidget& window);
  // Switches `window` to the other frame; it is hidden while its flags change. mini() tells
  // the new frame before the window is shown in it.
  void toggle(QWidget& window);

  bool mini() const { return mini_; }
  // Where the mini window was when it was last left.
  const std::optional<QPoint>& mini_position() const { return mini_position_; }

 private:
  void to_mini(QWidget& window);
  void to_full(QWidget& window);

  bool mini_ = false;
  QSize full_size_{FULL_WINDOW_WIDTH, FULL_WINDOW_HEIGHT};
  std::optional<QPoint> full_position_;
  std::optional<QPoint> mini_position_;
};

}  // namespace larkspan
