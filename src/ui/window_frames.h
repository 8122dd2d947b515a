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

// Whether a window at `window` (its frame's rectangle on the desktop) can be got hold of on one
// of `screens` (their available areas): enough of its top band, where the full window's title
// bar is, lies on one of them.
bool reachable_on_screens(const QRect& window, const std::vector<QRect>& screens);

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
  // its limits), each saved position that is reachable on `screens` (others are left to the
  // desktop), then the saved frame.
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
