// The window's input handling: what presses, drags, double-clicks and the wheel ask of the
// window, hit-tested against a laid-out window without drawing it.
#include "ui/window_input.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace larkspan {
namespace {

using Kind = WindowAction::Kind;

// The two flags after the mode say whether the menu and the about box are open.
constexpr WindowState FULL{WindowMode::Full, false, false};
constexpr WindowState MENU{WindowMode::Full, true, false};
constexpr WindowState ABOUT{WindowMode::Full, false, true};
constexpr WindowState MINI{WindowMode::Mini, false, false};

// The smallest full window's log thumb with 40 lines scrolled halfway (see the layout tests).
constexpr CanvasRect THUMB{426, 147, 436, 222};

// Owns the layout that a PointerTarget only points to. The result of get() is valid while this
// object lives: target(...).get() works as an argument inside one call, but storing it from a
// temporary would leave a dangling pointer.
struct Target {
  WindowLayout layout;
  std::optional<CanvasRect> thumb;
  WindowState state;
  PointerTarget get() const { return PointerTarget{&layout, thumb, state}; }
};

// Lays the window out at the fixed size of its mode, so the points in the tests depend on those
// constants. The thumb is passed in rather than computed, and leaving it out stands for a log
// without one.
Target target(const WindowState& state, std::optional<CanvasRect> thumb = std::nullopt) {
  const int width = state.mode == WindowMode::Mini ? MINI_WINDOW_WIDTH : FULL_WINDOW_WIDTH;
  const int height = state.mode == WindowMode::Mini ? MINI_WINDOW_HEIGHT : FULL_WINDOW_HEIGHT;
  return Target{window_layout(width, height, state), thumb, state};
}

// One press and the action it must ask for; an empty WindowAction means that nothing happens.
struct PressCase {
  const char* name;
  WindowState state;
  std::optional<CanvasRect> thumb;
  QPoint pos;
  WindowAction expected;
};

// What is open on top decides first. With the about box open, a press at a button's place closes
// the box, and with the menu open it closes the menu, so {130, 330} gives three different actions.
// On the track, y = 100 lies above the thumb's 147 to 222 and scrolls by -3, 290 lies below and
// scrolls by 3, and 180 is on the thumb, which starts a drag and asks for nothing yet.
TEST(WindowInput, PressesAskForTheActionUnderThePointer) {
  const std::vector<PressCase> cases = {
      {"CDU C", FULL, std::nullopt, {130, 330}, WindowAction::press(WindowButton::CduC)},
      {"Quit's edge", FULL, std::nullopt, {356, 349}, WindowAction::press(WindowButton::Quit)},
      {"between buttons", FULL, std::nullopt, {90, 330}, WindowAction{}},
      {"menu glyph", FULL, std::nullopt, {440, 25}, WindowAction::of(Kind::ToggleMenu)},
      {"glyph, menu open", MENU, std::nullopt, {440, 25}, WindowAction::of(Kind::ToggleMenu)},
      {"menu item", MENU, std::nullopt, {300, 90}, WindowAction::choose(MenuItem::DebugLogging)},
      {"menu's bottom edge", MENU, std::nullopt, {300, 192}, WindowAction::choose(MenuItem::About)},
      {"button under an open menu", MENU, std::nullopt, {130, 330}, WindowAction::of(Kind::CloseMenu)},
      {"a button, about open", ABOUT, std::nullopt, {130, 330}, WindowAction::of(Kind::CloseAbout)},
      {"track above the thumb", FULL, THUMB, {431, 100}, WindowAction::scroll(-3)},
      {"track below the thumb", FULL, THUMB, {431, 290}, WindowAction::scroll(3)},
      {"track without a thumb", FULL, std::nullopt, {431, 100}, WindowAction{}},
      {"the thumb", FULL, THUMB, {431, 180}, WindowAction{}},
      {"mini CDU R", MINI, std::nullopt, {200, 20}, WindowAction::press(WindowButton::CduR)},
      {"mini, off the buttons", MINI, std::nullopt, {250, 20}, WindowAction{}},
  };
  for (const auto& c : cases) {
    // A new object for each case, because a press can leave a drag or a move running.
    WindowInput input;
    EXPECT_EQ(input.press(target(c.state, c.thumb).get(), c.pos), c.expected) << c.name;
  }
}

// The layout pointer is null until the window is laid out, so each call has to check it before
// hit-testing. Closing the about box needs only the state and works even then.
TEST(WindowInput, NothingIsHitBeforeTheFirstRedraw) {
  WindowInput input;
  EXPECT_EQ(input.press(PointerTarget{nullptr, std::nullopt, FULL}, {130, 330}), WindowAction{});
  EXPECT_EQ(input.press(PointerTarget{nullptr, std::nullopt, ABOUT}, {130, 330}), WindowAction::of(Kind::CloseAbout));
  EXPECT_EQ(WindowInput::wheel(PointerTarget{nullptr, std::nullopt, FULL}, 120), WindowAction{});
  EXPECT_FALSE(WindowInput::hand_at(PointerTarget{nullptr, std::nullopt, FULL}, {130, 330}));
}

// The action carries the pointer's position in the window, not the distance moved, and the screen
// position passed last plays no part in a thumb drag.
TEST(WindowInput, ThumbDragLastsFromItsPressToTheRelease) {
  const Target full = target(FULL, THUMB);
  WindowInput input;
  EXPECT_EQ(input.drag(full.get(), {431, 200}, {0, 0}), WindowAction{}) << "no press yet";
  input.press(full.get(), {431, 180});
  EXPECT_TRUE(input.dragging_thumb());
  EXPECT_EQ(input.drag(full.get(), {431, 120}, {0, 0}), WindowAction::to(Kind::DragLogThumb, {431, 120}));
  input.release();
  EXPECT_FALSE(input.dragging_thumb());
  EXPECT_EQ(input.drag(full.get(), {431, 120}, {0, 0}), WindowAction{});
}

TEST(WindowInput, MiniWindowMovesByThePointWhereThePressBegan) {
  const Target mini = target(MINI);
  WindowInput input;
  input.press(mini.get(), {250, 20});
  // The new window corner is the pointer on the screen minus the point pressed: 1010 - 250 = 760
  // and 525 - 20 = 505. The current point inside the window, {260, 25}, is not used, as it shifts
  // while the window moves.
  EXPECT_EQ(input.drag(mini.get(), {260, 25}, {1010, 525}), WindowAction::to(Kind::MoveWindow, {760, 505}));
  input.release();
  EXPECT_EQ(input.drag(mini.get(), {260, 25}, {1010, 525}), WindowAction{});

  // A press on a button begins no move.
  input.press(mini.get(), {50, 20});
  EXPECT_EQ(input.drag(mini.get(), {60, 25}, {1010, 525}), WindowAction{});
}

TEST(WindowInput, DoubleClickOffTheMiniButtonsReturnsToTheFullWindow) {
  WindowInput input;
  input.press(target(MINI).get(), {250, 20});
  EXPECT_EQ(input.double_click(target(MINI).get(), {250, 20}), WindowAction::of(Kind::ToggleMini));
  // The double-click ends the move its first press began.
  EXPECT_EQ(input.drag(target(MINI).get(), {260, 25}, {1010, 525}), WindowAction{});
  // On a mini button, a double-click must not switch the mode, so two quick presses on it stay
  // presses. In the full window it asks for nothing.
  EXPECT_EQ(input.double_click(target(MINI).get(), {50, 20}), WindowAction{});
  EXPECT_EQ(input.double_click(target(FULL).get(), {250, 200}), WindowAction{});
}

// Qt reports 120 for one wheel notch away from the user, which moves the log three lines back,
// hence -3.
TEST(WindowInput, WheelScrollsOnlyTheFullWindowsLog) {
  EXPECT_EQ(WindowInput::wheel(target(FULL).get(), 120), WindowAction::scroll(-3));
  EXPECT_EQ(WindowInput::wheel(target(FULL).get(), -120), WindowAction::scroll(3));
  EXPECT_EQ(WindowInput::wheel(target(MINI).get(), 120), WindowAction{});
}

// The track is the exception: a press at {431, 100} scrolls, yet no hand is shown there.
TEST(WindowInput, HandOverWhatAPressActsOn) {
  const Target full = target(FULL, THUMB);
  EXPECT_TRUE(WindowInput::hand_at(full.get(), {440, 25}));    // menu glyph
  EXPECT_TRUE(WindowInput::hand_at(full.get(), {130, 330}));   // CDU C
  EXPECT_TRUE(WindowInput::hand_at(full.get(), {431, 180}));   // thumb
  EXPECT_FALSE(WindowInput::hand_at(full.get(), {431, 100}));  // track
  EXPECT_FALSE(WindowInput::hand_at(full.get(), {200, 150}));  // log text
  EXPECT_TRUE(WindowInput::hand_at(target(MINI).get(), {50, 20}));
  EXPECT_FALSE(WindowInput::hand_at(target(MINI).get(), {250, 20}));
}

// Only the sign of the wheel value counts, so 1 scrolls as far as 120, and 0 falls on the downward
// side. For the track, 149 and 201 are the first points outside a thumb that spans 150 to 200.
TEST(LogScrollInput, WheelAndTrackDirections) {
  EXPECT_EQ(log_wheel_step(120), -3);
  EXPECT_EQ(log_wheel_step(1), -3);
  EXPECT_EQ(log_wheel_step(-120), 3);
  EXPECT_EQ(log_wheel_step(0), 3);
  const CanvasRect thumb{426, 150, 436, 200};
  EXPECT_EQ(log_track_step(thumb, 100), -3);
  EXPECT_EQ(log_track_step(thumb, 149), -3);
  EXPECT_EQ(log_track_step(thumb, 201), 3);
}

}  // namespace
}  // namespace larkspan
