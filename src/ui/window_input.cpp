/*
 * Turns pointer events into WindowAction values by hit-testing them against the last redraw's
 * layout; nothing here touches the window itself. A press either yields an action at once or
 * records what it began: a drag of the thumb, or the anchor of a mini window's move. drag() turns
 * motion into actions from that record, and release() clears it. In mini mode just the buttons and
 * the move count, while full mode tests the about panel, the menu, the log and the buttons in that
 * order.
 */
#include "ui/window_input.h"

namespace larkspan {

namespace {

using Kind = WindowAction::Kind;

bool on_thumb(const PointerTarget& target, QPoint pos) {
  return target.thumb && target.thumb->contains(pos.x(), pos.y());
}

std::optional<WindowButton> button_under(const PointerTarget& target, QPoint pos) {
  if (target.layout == nullptr) return std::nullopt;
  return button_at(*target.layout, pos.x(), pos.y());
}

bool is_mini(const PointerTarget& target) { return target.state.mode == WindowMode::Mini; }

}  // namespace

WindowAction WindowAction::of(Kind kind) {
  WindowAction action;
  action.kind = kind;
  return action;
}

WindowAction WindowAction::choose(MenuItem item) {
  WindowAction action = of(Kind::ChooseMenuItem);
  action.item = item;
  return action;
}

WindowAction WindowAction::press(WindowButton button) {
  WindowAction action = of(Kind::PressButton);
  action.button = button;
  return action;
}

WindowAction WindowAction::scroll(int lines) {
  WindowAction action = of(Kind::ScrollLog);
  action.lines = lines;
  return action;
}

WindowAction WindowAction::to(Kind kind, QPoint point) {
  WindowAction action = of(kind);
  action.point = point;
  return action;
}

int log_wheel_step(int delta) { return delta > 0 ? -LOG_WHEEL_STEP : LOG_WHEEL_STEP; }

int log_track_step(const CanvasRect& thumb, int y) { return y < thumb.y1 ? -LOG_TRACK_STEP : LOG_TRACK_STEP; }

WindowAction WindowInput::press(const PointerTarget& target, QPoint pos) {
  if (!is_mini(target)) return full_press(target, pos);
  // Only the CDU buttons exist in mini mode; a press elsewhere may begin a move.
  if (const auto button = button_under(target, pos)) return WindowAction::press(*button);
  move_anchor_ = pos;
  return {};
}

WindowAction WindowInput::full_press(const PointerTarget& target, QPoint pos) {
  const int x = pos.x();
  const int y = pos.y();
  // The about panel closes on a press anywhere.
  if (target.state.about_open) return WindowAction::of(Kind::CloseAbout);
  // Comes after the about check, so that the panel closes even while there is no layout.
  if (target.layout == nullptr) return {};
  const WindowLayout& layout = *target.layout;
  if (on_menu_glyph(layout, x, y)) return WindowAction::of(Kind::ToggleMenu);
  // An open menu takes the press: one that misses its items closes it and does not reach the log
  // or a button beneath.
  if (target.state.menu_open) {
    if (const auto item = menu_item_at(layout, x, y)) return WindowAction::choose(*item);
    return WindowAction::of(Kind::CloseMenu);
  }
  // Tested before the track, which the thumb lies on; the other way round, grabbing the thumb
  // would scroll by a step instead.
  if (on_thumb(target, pos)) {
    dragging_thumb_ = true;
    return {};
  }
  if (layout.log && layout.log->track.contains(x, y)) {
    if (!target.thumb) return {};
    return WindowAction::scroll(log_track_step(*target.thumb, y));
  }
  if (const auto button = button_at(layout, x, y)) return WindowAction::press(*button);
  return {};
}

WindowAction WindowInput::double_click(const PointerTarget& target, QPoint pos) {
  if (!is_mini(target) || button_under(target, pos)) return {};
  // No move may outlive the switch of frame: with the anchor cleared, motion before the next
  // release gives no MoveWindow.
  move_anchor_.reset();
  return WindowAction::of(Kind::ToggleMini);
}

void WindowInput::release() {
  dragging_thumb_ = false;
  move_anchor_.reset();
}

WindowAction WindowInput::drag(const PointerTarget& target, QPoint pos, QPoint global_pos) const {
  if (is_mini(target)) {
    if (!move_anchor_) return {};
    // The anchor is in window coordinates, so subtracting it from the pointer's screen position
    // gives the window's corner: pressed at (100, 20) and now at (900, 420) on the screen, the
    // window goes to (800, 400).
    return WindowAction::to(Kind::MoveWindow, global_pos - *move_anchor_);
  }
  if (!dragging_thumb_ || target.layout == nullptr || !target.layout->log) return {};
  return WindowAction::to(Kind::DragLogThumb, pos);
}

WindowAction WindowInput::wheel(const PointerTarget& target, int delta) {
  if (is_mini(target) || target.layout == nullptr || !target.layout->log) return {};
  return WindowAction::scroll(log_wheel_step(delta));
}

bool WindowInput::hand_at(const PointerTarget& target, QPoint pos) {
  if (target.layout == nullptr) return false;
  return on_menu_glyph(*target.layout, pos.x(), pos.y()) || button_under(target, pos) ||
         (!is_mini(target) && on_thumb(target, pos));
}

}  // namespace larkspan
