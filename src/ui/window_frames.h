#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>
#include <vector>

#include "core/settings.h"
#include "ui/window_layout.h"

class QWidget;

namespace larkspan {

// Where a window whose frame (its rectangle on the desktop, title bar and borders included) is
// `frame` goes so that all of it lies on `screens` (their available areas): where it is when
// it does, also across screens side by side; otherwise moved into the screen it overlaps most,
// or the nearest one when it overlaps none, and shrunk to that screen where it is larger.
// Without screens, where it is.
QRect fit_on_screens(const QRect& frame, const std::vector<QRect>& screens);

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
  // Takes a saved placement, before the window is first shown: the full window's size (within
  // its limits), each saved position, then the saved frame. Each window, as saved, is fitted
  // whole onto `screens` (a screen smaller than it was, another scale, a place by an edge);
  // the full window's frame around it is reckoned generously, as it is not known before the
  // window is shown. Without a saved position only the size is fitted, to the first screen.
  void restore(QWidget& window, const WindowPlacement& placement, const std::vector<QRect>& screens);
  // What to save: the frame, the full window's size and place, the mini window's place. No
  // place where the platform does not tell it (`positions_known` false: Wayland).
  WindowPlacement placement(const QWidget& window, bool positions_known) const;

  bool mini() const { return mini_; }
  // Where the mini window was when it was last left.
  const std::optional<QPoint>& mini_position() const { return mini_position_; }

 private:
  void to_mini(QWidget& window);
  void to_full(QWidget& window);
  // Gives `window` the mini frame at `target` (none: where the desktop puts it); shows it
  // when `show` is set.
  void enter_mini(QWidget& window, const std::optional<QPoint>& target, bool show);

  bool mini_ = false;
  QSize full_size_{FULL_WINDOW_WIDTH, FULL_WINDOW_HEIGHT};
  std::optional<QPoint> full_position_;
  std::optional<QPoint> mini_position_;
};

}  // namespace larkspan
