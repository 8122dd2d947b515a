// The window's layout as a value: today's geometry at the smallest size, at a larger one and
// in mini mode, the hit-testing that uses it, and the log's scroll geometry.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/window_layout.h"

namespace larkspan {
namespace {

// A WindowState is the mode, then whether the menu is open, then whether the about panel is. MENU
// and ABOUT each set a single flag on top of FULL, so a layout that differs between them differs
// because of that flag alone.
constexpr WindowState FULL{WindowMode::Full, false, false};
constexpr WindowState MENU{WindowMode::Full, true, false};
constexpr WindowState ABOUT{WindowMode::Full, false, true};
constexpr WindowState MINI{WindowMode::Mini, false, false};

// The four left buttons keep their x ranges at any width. The row's top, Quit's left edge and the
// right margin come from the caller, since they move with the window: 319, 356 and 444 at 460x365,
// but 454, 596 and 684 at 700x500. Quit is 88 wide in both.
std::vector<PlacedButton> full_buttons(int top, int quit_x1, int right) {
  const int bottom = top + 30;
  return {{WindowButton::CduL, {16, top, 86, bottom}},
          {WindowButton::CduC, {94, top, 164, bottom}},
          {WindowButton::CduR, {172, top, 242, bottom}},
          {WindowButton::Mini, {268, top, 338, bottom}},
          {WindowButton::Quit, {quit_x1, top, right, bottom}}};
}

// The menu and the about panel are kept apart from the closed layout so that the test can add one
// at a time to the same base.
struct SizeCase {
  int width;
  int height;
  WindowLayout closed;  // neither menu nor about panel
  MenuLayout menu;
  AboutLayout about;
};

// The expected numbers are written out instead of computed, so they do not share a mistake with
// the function under test. They keep a 16-pixel margin: the right edge is 460 - 16 = 444 or 700 -
// 16 = 684. When a margin or a row height changes, both sizes have to be edited.
std::vector<SizeCase> size_cases() {
  SizeCase small{460, 365, {}, {}, {}};
  small.closed.mode = WindowMode::Full;
  small.closed.width = 460;
  small.closed.height = 365;
  small.closed.header =
      HeaderLayout{{{{16, 20, 26, 30}, {32, 20, 42, 30}}}, {52, 25}, {416, 25}, {444, 25}, {422, 10, 446, 40}};
  // The three boxes are the panel, the text inside it and the scroll track. The text ends 30
  // pixels and the track 8 pixels before the panel's right edge (444 - 30 = 414, 444 - 8 = 436),
  // and both end 8 pixels above its bottom, at 298.
  small.closed.log = LogLayout{{16, 49, 444, 306}, {28, 67, 414, 298}, {426, 67, 436, 298}};
  small.closed.buttons = full_buttons(319, 356, 444);
  // The menu hangs from the right margin, 170 wide and with five rows of 30 pixels. Text anchors
  // sit mid-row, from 42 + 15 = 57, and the four numbers at the end are the lines between the
  // rows.
  small.menu = MenuLayout{
      {274, 42, 444, 192}, {{{284, 57}, {284, 87}, {284, 117}, {284, 147}, {284, 177}}}, {72, 102, 132, 162}};
  small.about = AboutLayout{{52, 105, 408, 285}, 230, {131, 155, 181, 201, 225, 245, 265}};

  SizeCase large{700, 500, {}, {}, {}};
  large.closed.mode = WindowMode::Full;
  large.closed.width = 700;
  large.closed.height = 500;
  large.closed.header =
      HeaderLayout{{{{16, 20, 26, 30}, {32, 20, 42, 30}}}, {52, 25}, {656, 25}, {684, 25}, {662, 10, 686, 40}};
  large.closed.log = LogLayout{{16, 49, 684, 441}, {28, 67, 654, 433}, {666, 67, 676, 433}};
  large.closed.buttons = full_buttons(454, 596, 684);
  large.menu = MenuLayout{
      {514, 42, 684, 192}, {{{524, 57}, {524, 87}, {524, 117}, {524, 147}, {524, 177}}}, {72, 102, 132, 162}};
  // The first six text heights match the small window's because they are measured from the panel's
  // top at 105. The last one is measured from its bottom, 420 - 20 = 400, and so moves with the
  // window's height.
  large.about = AboutLayout{{52, 105, 648, 420}, 350, {131, 155, 181, 201, 225, 245, 400}};
  return {small, large};
}

TEST(WindowLayout, FullWindowAtTwoSizes) {
  for (const auto& c : size_cases()) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(window_layout(c.width, c.height, FULL), c.closed);

    // Starting from a copy of the closed layout also proves that opening the menu moves nothing
    // else: any other field that changed would break the equality. The about panel is checked the
    // same way below.
    WindowLayout with_menu = c.closed;
    with_menu.menu = c.menu;
    EXPECT_EQ(window_layout(c.width, c.height, MENU), with_menu);

    WindowLayout with_about = c.closed;
    with_about.about = c.about;
    EXPECT_EQ(window_layout(c.width, c.height, ABOUT), with_about);
  }
}

TEST(WindowLayout, MiniWindowHasOnlyTheCduButtons) {
  // Header, log, menu and about panel are left at their defaults, so the comparison also fails if
  // mini mode fills in one of them. The size is the buttons plus margins: 242 + 16 = 258 wide and
  // 8 + 30 + 8 = 46 high.
  WindowLayout expected;
  expected.mode = WindowMode::Mini;
  expected.width = 258;
  expected.height = 46;
  expected.buttons = {{WindowButton::CduL, {16, 8, 86, 38}},
                      {WindowButton::CduC, {94, 8, 164, 38}},
                      {WindowButton::CduR, {172, 8, 242, 38}}};
  EXPECT_EQ(window_layout(258, 46, MINI), expected);
  // The menu and the about panel belong to the full window only.
  EXPECT_EQ(window_layout(258, 46, WindowState{WindowMode::Mini, true, true}), expected);
}

TEST(WindowLayout, SmallerThanTheModeAllowsIsLaidOutAtTheSmallestSize) {
  EXPECT_EQ(window_layout(300, 200, FULL), window_layout(460, 365, FULL));
  EXPECT_EQ(window_layout(0, 0, ABOUT), window_layout(460, 365, ABOUT));
  EXPECT_EQ(window_layout(100, 20, MINI), window_layout(258, 46, MINI));
  // Taller only: the width stays at its smallest, the button row follows the bottom edge.
  const WindowLayout tall = window_layout(300, 600, FULL);
  EXPECT_EQ(tall.width, 460);
  // The button row starts 46 pixels above the bottom: 600 - 46 = 554, as 365 - 46 = 319 in the
  // smallest window.
  EXPECT_EQ(button_bounds(tall, WindowButton::Quit), (CanvasRect{356, 554, 444, 584}));
}

TEST(WindowLayout, ButtonsAreHitWithTheirEdgesAndMissedInTheGaps) {
  const WindowLayout full = window_layout(460, 365, FULL);
  const WindowLayout mini = window_layout(258, 46, MINI);
  struct Case {
    const WindowLayout* layout;
    int x;
    int y;
    std::optional<WindowButton> expected;
  };
  // Rectangles include all four edges: (16, 319) and (86, 349) are opposite corners of the same
  // button, while x = 87 is already in the gap. The last point lies on the Mini button of the full
  // window and has to miss in the mini layout, which has no such button.
  const Case cases[] = {
      {&full, 16, 319, WindowButton::CduL},  {&full, 86, 349, WindowButton::CduL},
      {&full, 87, 330, std::nullopt},        {&full, 94, 330, WindowButton::CduC},
      {&full, 242, 330, WindowButton::CduR}, {&full, 250, 330, std::nullopt},
      {&full, 268, 330, WindowButton::Mini}, {&full, 350, 330, std::nullopt},
      {&full, 356, 319, WindowButton::Quit}, {&full, 444, 349, WindowButton::Quit},
      {&full, 445, 330, std::nullopt},       {&full, 50, 318, std::nullopt},
      {&full, 50, 350, std::nullopt},        {&mini, 16, 8, WindowButton::CduL},
      {&mini, 172, 38, WindowButton::CduR},  {&mini, 90, 20, std::nullopt},
      {&mini, 250, 20, std::nullopt},        {&mini, 300, 330, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout == &full ? "full " : "mini ") + std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(button_at(*c.layout, c.x, c.y), c.expected);
  }
}

TEST(WindowLayout, MenuGlyphAndItemsAreHitByTheirRectangles) {
  const WindowLayout closed = window_layout(460, 365, FULL);
  const WindowLayout menu = window_layout(460, 365, MENU);
  EXPECT_TRUE(on_menu_glyph(closed, 422, 10));
  EXPECT_TRUE(on_menu_glyph(closed, 446, 40));
  EXPECT_FALSE(on_menu_glyph(closed, 421, 25));
  EXPECT_FALSE(on_menu_glyph(closed, 430, 41));
  EXPECT_FALSE(on_menu_glyph(window_layout(258, 46, MINI), 232, 20));

  struct Case {
    int x;
    int y;
    std::optional<MenuItem> expected;
  };
  // A dividing line belongs to the item below it: y = 71 is still the first row, and 72 is the
  // second. By rows of 30, the bottom edge would be (192 - 42) / 30 = 5, one past the last index,
  // so it has to be given to the last item.
  const Case cases[] = {
      {274, 42, MenuItem::CopyLog},       {300, 71, MenuItem::CopyLog},     {300, 72, MenuItem::DebugLogging},
      {444, 101, MenuItem::DebugLogging}, {300, 102, MenuItem::ScreenView}, {300, 131, MenuItem::ScreenView},
      {300, 132, MenuItem::Settings},     {300, 161, MenuItem::Settings},   {300, 162, MenuItem::About},
      {300, 191, MenuItem::About},        {300, 192, MenuItem::About},  // the bottom edge
      {300, 193, std::nullopt},           {273, 57, std::nullopt},          {300, 41, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(menu_item_at(menu, c.x, c.y), c.expected);
    EXPECT_EQ(menu_item_at(closed, c.x, c.y), std::nullopt);  // no menu shown, no item
  }
}

// Both counts are at least 1, even for a height of 0 or a track too short for a line. Without a
// track the scroll count falls back to 10. The height 231 is the smallest window's log, 298 - 67,
// where both counts agree on 13.
TEST(LogViewScroll, VisibleLineCounts) {
  EXPECT_EQ(drawn_log_line_count(231), 13);
  EXPECT_EQ(drawn_log_line_count(16), 1);
  EXPECT_EQ(drawn_log_line_count(0), 1);

  EXPECT_EQ(scroll_log_line_count(std::nullopt), 10);
  EXPECT_EQ(scroll_log_line_count(CanvasRect{426, 67, 436, 298}), 13);
  // One less than drawn for a track 241 high: 14 lines are drawn, 13 count here.
  EXPECT_EQ(scroll_log_line_count(CanvasRect{0, 0, 10, 241}), 13);
  EXPECT_EQ(drawn_log_line_count(241), 14);
  EXPECT_EQ(scroll_log_line_count(CanvasRect{0, 0, 10, 10}), 1);
}

TEST(LogViewScroll, OffsetsClampAndPickTheFirstLine) {
  EXPECT_EQ(max_log_offset(40, 13), 27);
  EXPECT_EQ(max_log_offset(5, 13), 0);
  EXPECT_EQ(clamp_log_offset(-4, 40, 13), 0);
  EXPECT_EQ(clamp_log_offset(30, 40, 13), 27);
  EXPECT_EQ(clamp_log_offset(5, 40, 13), 5);
  EXPECT_EQ(first_shown_log_line(40, 13, 0), 27);
  EXPECT_EQ(first_shown_log_line(40, 13, 27), 0);
  EXPECT_EQ(first_shown_log_line(5, 13, 0), 0);
}

// An empty expected value means that no thumb is drawn, because all lines fit.
struct ThumbCase {
  int total;
  int offset;
  std::optional<CanvasRect> expected;
};

TEST(LogViewScroll, ThumbGeometryTruncates) {
  // With 40 lines the thumb is 231 * 13 / 40 = 75 high, which leaves 156 pixels of travel. Its top
  // is 67 + 156 * (27 - offset) / 27, so offset 0 gives 223. With 500 lines the height would be 6
  // and is raised to 20, leaving 211 of travel and a top of 67 + 211 = 278.
  const CanvasRect track{426, 67, 436, 298};
  const std::vector<ThumbCase> cases = {
      {13, 0, std::nullopt},
      {5, 0, std::nullopt},
      {40, 0, CanvasRect{426, 223, 436, 298}},   // newest lines: thumb at the bottom
      {40, 27, CanvasRect{426, 67, 436, 142}},   // oldest lines: thumb at the top
      {40, 1, CanvasRect{426, 217, 436, 292}},   // 156 * 26/27 = 150.2
      {40, 13, CanvasRect{426, 147, 436, 222}},  // 156 * 14/27 = 80.9, truncated
      {500, 0, CanvasRect{426, 278, 436, 298}},  // never shorter than 20
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_thumb_bounds(track, 13, c.total, c.offset), c.expected) << c.total << "/" << c.offset;
  }
}

TEST(LogViewScroll, DragRoundsHalvesToEven) {
  // Track 104 high, 5 of 13 lines visible: thumb 40, usable 64, maximum offset 8, so the
  // offset is 8 - top / 8 and exact halves come out for tops 4, 12, 20 and 28.
  const CanvasRect track{0, 0, 10, 104};
  // The pointer holds the middle of the thumb, so its top is the pointer minus 20: pointer 32
  // gives top 12 and 8 - 1.5 = 6.5, which becomes 6. Rounding halves up would give 7 there and 5
  // for the 4.5.
  const std::vector<std::pair<int, int>> cases = {
      {24, 8},   // 7.5
      {32, 6},   // 6.5
      {40, 6},   // 5.5
      {48, 4},   // 4.5
      {20, 8},   // thumb at the top: oldest
      {-50, 8},  // clamped to the top
      {84, 0},   // thumb at the bottom: newest
      {500, 0},  // clamped to the bottom
  };
  for (const auto& [pointer_y, offset] : cases) {
    EXPECT_EQ(log_drag_offset(track, 5, 13, pointer_y), offset) << "pointer at " << pointer_y;
  }
  // With as many visible lines as there are in total, or more, a drag has nothing to scroll and
  // yields no offset instead of 0.
  EXPECT_EQ(log_drag_offset(track, 13, 13, 50), std::nullopt);
  EXPECT_EQ(log_drag_offset(track, 20, 13, 50), std::nullopt);
}

TEST(LogViewScroll, DragWithAThumbTallerThanTheTrack) {
  // A 10-pixel track still takes a 20-pixel thumb; the track's top wins.
  EXPECT_EQ(log_drag_offset(CanvasRect{0, 0, 10, 10}, 1, 2, 5), 1);
}

TEST(LogScroll, PlacesTheLinesAndTheThumbForTheOffset) {
  // The smallest window's log: content 231 high, so 13 lines are drawn.
  const LogLayout log{{16, 49, 444, 306}, {28, 67, 414, 298}, {426, 67, 436, 298}};
  struct Case {
    int total;
    int offset;
    LogScroll expected;
  };
  // A LogScroll holds the clamped offset, the first line, the number of lines and the thumb.
  // Offset 13 of 40 lines starts at 40 - 13 - 13 = 14. An empty log shows 0 lines, although the
  // drawn line count for a height never goes below 1.
  const std::vector<Case> cases = {
      {0, 0, {0, 0, 0, std::nullopt}},
      {5, 3, {0, 0, 5, std::nullopt}},  // all fit: nothing scrolls
      {40, 0, {0, 27, 13, CanvasRect{426, 223, 436, 298}}},
      {40, 13, {13, 14, 13, CanvasRect{426, 147, 436, 222}}},
      {40, 99, {27, 0, 13, CanvasRect{426, 67, 436, 142}}},  // clamped to the oldest
      {40, -4, {0, 27, 13, CanvasRect{426, 223, 436, 298}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_scroll(log, c.total, c.offset), c.expected) << c.total << "/" << c.offset;
  }
}

}  // namespace
}  // namespace larkspan
