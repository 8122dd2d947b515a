/*
 * Turns a window size and a WindowState into the rectangles and text points of one redraw, and
 * answers questions about the result: what lies under a point, and how a scroll offset maps to log
 * lines and the thumb. window_layout picks the mode, then fills the optional parts with the
 * helpers in the unnamed namespace, so a part that is not shown stays empty and its hit test finds
 * nothing. The log functions work on plain counts of visual lines, and log_scroll chains them for
 * one redraw. Nothing is kept between calls.
 */
#include "ui/window_layout.h"

#include <algorithm>
#include <cmath>

namespace larkspan {

namespace {

constexpr int MARGIN = 16;

// Header: every text's middle sits on one row; the version ends short of the menu glyph. The
// two status lights come first, the title after them.
constexpr int HEADER_MIDDLE_Y = 25;
constexpr int LIGHT_SIZE = 10;
constexpr int LIGHT_PITCH = 16;
constexpr int LIGHT_TITLE_GAP = 10;
constexpr int VERSION_GAP = 28;
// The glyph's hit box reaches a little beyond the glyph: 22 to its left, 2 to its right.
constexpr int GLYPH_HIT_LEFT = 22;
constexpr int GLYPH_HIT_RIGHT = 2;
constexpr int GLYPH_HIT_TOP = 10;
constexpr int GLYPH_HIT_BOTTOM = 40;

// Log panel: from below the header to 13 above the button row. Lines are inset from the
// panel's edges; the track runs beside them, inside the panel's right edge.
constexpr int LOG_TOP = 49;
constexpr int LOG_BUTTON_GAP = 13;
constexpr int LOG_CONTENT_LEFT = 12;
constexpr int LOG_CONTENT_TOP = 18;
constexpr int LOG_CONTENT_RIGHT = 30;
constexpr int LOG_CONTENT_BOTTOM = 8;
constexpr int LOG_TRACK_LEFT = 18;
constexpr int LOG_TRACK_RIGHT = 8;

// Buttons: the row ends 16 above the bottom edge (at 8 from the top in mini mode). The Mini
// button sits 18 beyond where a fourth CDU button would begin; Quit ends at the right margin.
constexpr int BUTTON_HEIGHT = 30;
constexpr int BUTTON_BOTTOM_MARGIN = 16;
constexpr int MINI_BUTTON_TOP = 8;
constexpr int BUTTON_WIDTH = 70;
// Leaves 8 between neighbours: the CDU buttons span 16 to 86, 94 to 164 and 172 to 242, and 242
// plus the margin is the mini window's width of 258.
constexpr int BUTTON_PITCH = 78;
constexpr int MODE_GAP = 18;
constexpr int QUIT_WIDTH = 88;

// Screen view: the picture inset from the panel's edges.
constexpr int SCREEN_INSET = 6;

// Menu: hangs from below the header at the right margin; items 30 high, text inset by 10.
constexpr int MENU_WIDTH = 170;
constexpr int MENU_TOP = 42;
constexpr int MENU_ITEM_HEIGHT = 30;
constexpr int MENU_TEXT_INSET = 10;

// About panel: 52 in from the sides, from 105 down to 80 above the bottom edge.
constexpr int ABOUT_SIDE = 52;
constexpr int ABOUT_TOP = 105;
constexpr int ABOUT_BOTTOM_GAP = 80;
// Line heights below the panel's top, and the closing hint's above its bottom.
constexpr std::array<int, ABOUT_LINE_COUNT - 1> ABOUT_LINE_OFFSETS{26, 50, 76, 96, 120, 140};
constexpr int ABOUT_HINT_RISE = 20;

constexpr std::array<WindowButton, 3> CDU_BUTTONS{WindowButton::CduL, WindowButton::CduC, WindowButton::CduR};

// `right` is where Quit ends; in mini mode it has no effect.
std::vector<PlacedButton> button_row(int top, int right, WindowMode mode) {
  const int bottom = top + BUTTON_HEIGHT;
  std::vector<PlacedButton> buttons;
  for (std::size_t index = 0; index < CDU_BUTTONS.size(); ++index) {
    const int x1 = MARGIN + static_cast<int>(index) * BUTTON_PITCH;
    buttons.push_back({CDU_BUTTONS[index], {x1, top, x1 + BUTTON_WIDTH, bottom}});
  }
  if (mode == WindowMode::Full) {
    // Three pitches and the gap: 16 + 3 * 78 + 18 = 268, so Mini spans 268 to 338. In the smallest
    // window Quit spans 356 to 444; a wider window moves only Quit.
    const int x1 = MARGIN + static_cast<int>(CDU_BUTTONS.size()) * BUTTON_PITCH + MODE_GAP;
    buttons.push_back({WindowButton::Mini, {x1, top, x1 + BUTTON_WIDTH, bottom}});
    buttons.push_back({WindowButton::Quit, {right - QUIT_WIDTH, top, right, bottom}});
  }
  return buttons;
}

LogLayout log_layout(const CanvasRect& panel) {
  const CanvasRect content{panel.x1 + LOG_CONTENT_LEFT, panel.y1 + LOG_CONTENT_TOP, panel.x2 - LOG_CONTENT_RIGHT,
                           panel.y2 - LOG_CONTENT_BOTTOM};
  // Shares the content's top and bottom. In the smallest full window the panel is 16, 49 to 444,
  // 306, which puts the content at 28, 67 to 414, 298 and the track at x 426 to 436.
  const CanvasRect track{panel.x2 - LOG_TRACK_LEFT, content.y1, panel.x2 - LOG_TRACK_RIGHT, content.y2};
  return LogLayout{panel, content, track};
}

MenuLayout menu_layout(int right) {
  MenuLayout menu;
  menu.bounds = CanvasRect{right - MENU_WIDTH, MENU_TOP, right, MENU_TOP + MENU_ITEM_COUNT * MENU_ITEM_HEIGHT};
  for (int i = 0; i < MENU_ITEM_COUNT; ++i) {
    menu.items[static_cast<std::size_t>(i)] =
        CanvasPoint{menu.bounds.x1 + MENU_TEXT_INSET, MENU_TOP + MENU_ITEM_HEIGHT * i + MENU_ITEM_HEIGHT / 2};
  }
  // Starts at 1, as a divider is the top edge of its item: 72, 102, 132 and 162.
  for (int i = 1; i < MENU_ITEM_COUNT; ++i) {
    menu.dividers[static_cast<std::size_t>(i - 1)] = MENU_TOP + MENU_ITEM_HEIGHT * i;
  }
  return menu;
}

AboutLayout about_layout(int width, int height) {
  AboutLayout about;
  about.bounds = CanvasRect{ABOUT_SIDE, ABOUT_TOP, width - ABOUT_SIDE, height - ABOUT_BOTTOM_GAP};
  about.middle_x = (about.bounds.x1 + about.bounds.x2) / 2;
  // Fills every entry but the last, so CloseHint must stay the last AboutLine. The hint is placed
  // from the bottom edge instead: at the smallest height the panel runs from 105 to 285, the sixth
  // line is at 245 and the hint at 265.
  for (std::size_t i = 0; i < ABOUT_LINE_OFFSETS.size(); ++i) about.lines[i] = about.bounds.y1 + ABOUT_LINE_OFFSETS[i];
  about.lines[static_cast<std::size_t>(AboutLine::CloseHint)] = about.bounds.y2 - ABOUT_HINT_RISE;
  return about;
}

// Nearest whole number, halves to the even one, whatever the floating-point rounding mode.
double round_half_even(double value) {
  const double floor = std::floor(value);
  const double fraction = value - floor;
  if (fraction < 0.5) return floor;
  if (fraction > 0.5) return floor + 1.0;
  // An exact half: the lower number stays when it is even, so 2.5 gives 2 and 3.5 gives 4.
  return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

}  // namespace

WindowLayout window_layout(int width, int height, const WindowState& state) {
  WindowLayout layout;
  layout.mode = state.mode;
  // Returns before the optional parts are filled, so the menu, about and screen view flags have no
  // effect in mini mode.
  if (state.mode == WindowMode::Mini) {
    layout.width = std::max(width, MINI_WINDOW_WIDTH);
    layout.height = std::max(height, MINI_WINDOW_HEIGHT);
    layout.buttons = button_row(MINI_BUTTON_TOP, layout.width - MARGIN, WindowMode::Mini);
    return layout;
  }

  // A window smaller than this is laid out at the smallest size, which keeps the log panel's
  // height and the gap between Mini and Quit from shrinking away.
  layout.width = std::max(width, FULL_WINDOW_WIDTH);
  layout.height = std::max(height, FULL_WINDOW_HEIGHT);
  const int right = layout.width - MARGIN;
  const auto light = [](int index) {
    const int x1 = MARGIN + index * LIGHT_PITCH;
    const int y1 = HEADER_MIDDLE_Y - LIGHT_SIZE / 2;
    return CanvasRect{x1, y1, x1 + LIGHT_SIZE, y1 + LIGHT_SIZE};
  };
  layout.header = HeaderLayout{{light(0), light(1)},
                               {MARGIN + LIGHT_PITCH + LIGHT_SIZE + LIGHT_TITLE_GAP, HEADER_MIDDLE_Y},
                               {right - VERSION_GAP, HEADER_MIDDLE_Y},
                               {right, HEADER_MIDDLE_Y},
                               {right - GLYPH_HIT_LEFT, GLYPH_HIT_TOP, right + GLYPH_HIT_RIGHT, GLYPH_HIT_BOTTOM}};
  // Worked out upwards from the bottom edge: at height 365 the buttons start at 319 and the panel
  // ends at 306, so added height goes to the panel.
  const int button_top = layout.height - BUTTON_BOTTOM_MARGIN - BUTTON_HEIGHT;
  const CanvasRect panel{MARGIN, LOG_TOP, right, button_top - LOG_BUTTON_GAP};
  if (state.screen_view) {
    const CanvasRect inside{panel.x1 + SCREEN_INSET, panel.y1 + SCREEN_INSET, panel.x2 - SCREEN_INSET,
                            panel.y2 - SCREEN_INSET};
    layout.screen = ScreenLayout{panel, fit_screen_picture(inside)};
  } else {
    layout.log = log_layout(panel);
  }
  layout.buttons = button_row(button_top, right, WindowMode::Full);
  if (state.menu_open) layout.menu = menu_layout(right);
  if (state.about_open) layout.about = about_layout(layout.width, layout.height);
  return layout;
}

CanvasRect fit_screen_picture(const CanvasRect& area) {
  // At least 1 each way, so that an area without room still gives the divisions and the centring
  // below a positive size to work on.
  const int room_width = std::max(1, area.width());
  const int room_height = std::max(1, area.height());
  int width = room_width;
  // Tries the full width first. Multiplying comes before dividing, as 448 / 552 alone is 0 in
  // whole numbers. An area 416 by 245 gives a height of 337, which is too much, so the height
  // becomes 245 and the width 245 * 552 / 448 = 301.
  int height = width * SCREEN_PICTURE_HEIGHT / SCREEN_PICTURE_WIDTH;
  if (height > room_height) {
    height = room_height;
    width = height * SCREEN_PICTURE_WIDTH / SCREEN_PICTURE_HEIGHT;
  }
  const int x1 = area.x1 + (room_width - width) / 2;
  const int y1 = area.y1 + (room_height - height) / 2;
  return CanvasRect{x1, y1, x1 + width, y1 + height};
}

std::optional<WindowButton> button_at(const WindowLayout& layout, int x, int y) {
  for (const auto& placed : layout.buttons) {
    if (placed.bounds.contains(x, y)) return placed.button;
  }
  return std::nullopt;
}

std::optional<CanvasRect> button_bounds(const WindowLayout& layout, WindowButton button) {
  for (const auto& placed : layout.buttons) {
    if (placed.button == button) return placed.bounds;
  }
  return std::nullopt;
}

std::optional<StatusLight> status_light_at(const WindowLayout& layout, int x, int y) {
  if (!layout.header) return std::nullopt;
  // A few pixels around each light count, as it is small.
  constexpr int SLACK = 3;
  // With the slack the unit's light reaches from x 13 to 29 and the simulator's from 29 to 45.
  // They meet at 29, where the unit's wins because it is tried first.
  for (const StatusLight which : {StatusLight::Unit, StatusLight::Simulator}) {
    const CanvasRect& r = layout.header->lights[static_cast<std::size_t>(which)];
    if (CanvasRect{r.x1 - SLACK, r.y1 - SLACK, r.x2 + SLACK, r.y2 + SLACK}.contains(x, y)) return which;
  }
  return std::nullopt;
}

bool on_menu_glyph(const WindowLayout& layout, int x, int y) {
  return layout.header && layout.header->menu_glyph_hit.contains(x, y);
}

std::optional<MenuItem> menu_item_at(const WindowLayout& layout, int x, int y) {
  if (!layout.menu || !layout.menu->bounds.contains(x, y)) return std::nullopt;
  // The bounds check above keeps the distance from going negative. A divider belongs to the item
  // below it: y 72 gives (72 - 42) / 30 = 1. The numbers tested next must follow the order in
  // which draw_menu lists its texts.
  const int index = (y - layout.menu->bounds.y1) / MENU_ITEM_HEIGHT;
  if (index == 0) return MenuItem::CopyLog;
  if (index == 1) return MenuItem::DebugLogging;
  if (index == 2) return MenuItem::ScreenView;
  if (index == 3) return MenuItem::Settings;
  return MenuItem::About;  // the menu's bottom edge as well
}

int drawn_log_line_count(int content_height) { return std::max(1, content_height / LOG_LINE_HEIGHT); }

int scroll_log_line_count(const std::optional<CanvasRect>& track) {
  if (!track) return LOG_DEFAULT_VISIBLE_LINES;
  // Can be one less than the lines drawn: a height of 240 gives 13 here and 14 in
  // drawn_log_line_count. An offset reached by scrolling may thus be one too large for the redraw,
  // which log_scroll clamps again.
  return std::max(1, (track->height() - 8) / LOG_LINE_HEIGHT);
}

int max_log_offset(int total, int visible) { return std::max(0, total - visible); }

int clamp_log_offset(int offset, int total, int visible) {
  // max_log_offset is never negative, so the bounds are in the order std::clamp requires.
  return std::clamp(offset, 0, max_log_offset(total, visible));
}

int first_shown_log_line(int total, int visible, int offset) { return std::max(0, total - visible - offset); }

std::optional<CanvasRect> log_thumb_bounds(const CanvasRect& track, int visible, int total, int offset) {
  // Also guards the divisions below: past this point the largest offset is at least 1.
  if (total <= visible) return std::nullopt;
  const int track_height = track.height();
  const int thumb_height = std::max(LOG_MIN_THUMB_HEIGHT, track_height * visible / total);
  const int usable = track_height - thumb_height;
  // The ratio is 1 at the newest lines and 0 at the oldest, so the thumb rises as the offset
  // grows. For a track 231 high, 13 of 50 lines visible, the thumb is 60 high and has 171 to
  // travel: offset 0 puts it 171 below the track's top, offset 37 at the top.
  const double ratio = 1.0 - static_cast<double>(offset) / static_cast<double>(max_log_offset(total, visible));
  const int top = track.y1 + static_cast<int>(usable * ratio);
  return CanvasRect{track.x1, top, track.x2, top + thumb_height};
}

// The reverse of log_thumb_bounds, with the same thumb height. On a track from 67 to 298 with 13
// of 50 lines visible, a pointer at 182 puts the thumb's top at 152, 85 of 171 down, and (1 - 85 /
// 171) * 37 = 18.6 rounds to offset 19.
std::optional<int> log_drag_offset(const CanvasRect& track, int visible, int total, int pointer_y) {
  const int max_offset = max_log_offset(total, visible);
  if (max_offset == 0) return std::nullopt;
  const int track_height = std::max(1, track.height());
  const int thumb_height = std::max(LOG_MIN_THUMB_HEIGHT, track_height * visible / total);
  // At least 1, as it divides below; the thumb can fill a short track because of its minimum
  // height.
  const int usable = std::max(1, track_height - thumb_height);
  // The upper bound first, so that the track's top wins when the thumb is taller than it.
  const int top = std::max(track.y1, std::min(pointer_y - thumb_height / 2, track.y2 - thumb_height));
  const double ratio = static_cast<double>(top - track.y1) / static_cast<double>(usable);
  return static_cast<int>(round_half_even((1.0 - ratio) * max_offset));
}

LogScroll log_scroll(const LogLayout& log, int total, int offset) {
  LogScroll scroll;
  const int visible = drawn_log_line_count(log.content.height());
  // Clamped before anything else, since the first line and the thumb are both worked out from an
  // offset within range.
  scroll.offset = clamp_log_offset(offset, total, visible);
  scroll.first = first_shown_log_line(total, visible, scroll.offset);
  // With 5 lines and room for 13 this is 5; it is 0 only for an empty log, as at least one line
  // counts as visible.
  scroll.shown = std::max(0, std::min(visible, total - scroll.first));
  scroll.thumb = log_thumb_bounds(log.track, visible, total, scroll.offset);
  return scroll;
}

const char* cdu_letter(WindowButton button) {
  // Without a default, so that compilers which warn about unhandled enumerators can point here
  // when a button is added.
  switch (button) {
    case WindowButton::CduL:
      return "L";
    case WindowButton::CduC:
      return "C";
    case WindowButton::CduR:
      return "R";
    case WindowButton::Mini:
    case WindowButton::Quit:
      break;
  }
  return nullptr;
}

const char* window_button_name(WindowButton button) {
  switch (button) {
    case WindowButton::Mini:
      return "MODE";
    case WindowButton::Quit:
      return "QUIT";
    default:
      return cdu_letter(button);
  }
}

}  // namespace larkspan
