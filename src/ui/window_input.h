#pragma once

#include <QPoint>
#include <optional>

#include "ui/canvas.h"
#include "ui/window_layout.h"

namespace larkspan {

// Lines moved by one wheel event and by one press on the log's track.
inline constexpr int LOG_WHEEL_STEP = 3;
inline constexpr int LOG_TRACK_STEP = 3;

// Scroll step for a wheel event: towards the newest lines for a positive delta, else towards
// the oldest.
int log_wheel_step(int delta);
// Scroll step for a press on the track outside the thumb: -3 above it, +3 below it.
int log_track_step(const CanvasRect& thumb, int y);

// What a pointer event asks the window to do.
struct WindowAction {
  enum class Kind {
    None,
    CloseAbout,
    ToggleMenu,
    CloseMenu,
    ChooseMenuItem,  // `item`
    PressButton,     // `button`
    ScrollLog,       // by `lines`, towards the oldest when positive
    DragLogThumb,    // the thumb's middle to the height of `point`
    MoveWindow,      // the window's top-left corner to `point`, on the screen
    ToggleMini,
  };
  Kind kind = Kind::None;
  MenuItem item = MenuItem::CopyLog;
  WindowButton button = WindowButton::CduL;
  int lines = 0;
  QPoint point;

  static WindowAction of(Kind kind);
  static WindowAction choose(MenuItem item);
  static WindowAction press(WindowButton button);
  static WindowAction scroll(int lines);
  static WindowAction to(Kind kind, QPoint point);
  friend bool operator==(const WindowAction&, const WindowAction&) = default;
};

// What pointer events are hit-tested against: the last redraw's layout and log thumb (absent
// before the first redraw, or when it drew none), and what the window shows now.
struct PointerTarget {
  const WindowLayout* layout = nullptr;
  std::optional<CanvasRect> thumb;
  WindowState state;
};

// Turns the left button's presses, double-clicks, drags and releases, the pointer's motion and
// the wheel into window actions. Keeps what a press began until its release: a drag of the
// log's thumb, or in mini mode a move of the window by any point but its buttons.
class WindowInput {
 public:
  WindowAction press(const PointerTarget& target, QPoint pos);
  // The second press of a double-click, which is not a press.
  WindowAction double_click(const PointerTarget& target, QPoint pos);
  void release();
  WindowAction drag(const PointerTarget& target, QPoint pos, QPoint global_pos) const;
  static WindowAction wheel(const PointerTarget& target, int delta);
  // Whether the pointer shows a hand at `pos`: over the menu glyph, a button or the thumb.
  static bool hand_at(const PointerTarget& target, QPoint pos);

  bool dragging_thumb() const { return dragging_thumb_; }

 private:
  WindowAction full_press(const PointerTarget& target, QPoint pos);

  bool dragging_thumb_ = false;
  // Where in the mini window the press that moves it began.
  std::optional<QPoint> move_anchor_;
};

}  // namespace larkspan
