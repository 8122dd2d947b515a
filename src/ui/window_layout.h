#pragma once

#include <array>
#include <optional>
#include <vector>

#include "ui/canvas.h"

namespace larkspan {

// Where everything of the status window goes, computed from the window's size and what it
// shows. Drawing places items at these positions and hit-testing uses the same rectangles,
// so the two cannot disagree. Pure: no window, no painting.

enum class WindowMode { Full, Mini };

// The full window's first and smallest size, and the mini window's fixed size.
inline constexpr int FULL_WINDOW_WIDTH = 460;
inline constexpr int FULL_WINDOW_HEIGHT = 365;
inline constexpr int MINI_WINDOW_WIDTH = 258;
inline constexpr int MINI_WINDOW_HEIGHT = 46;

// The window's buttons, in drawing order.
enum class WindowButton { CduL, CduC, CduR, Mini, Quit };

// The menu's items, top to bottom.
enum class MenuItem { CopyLog, DebugLogging, ScreenView, Settings, About };

struct CanvasPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const CanvasPoint&, const CanvasPoint&) = default;
};

struct PlacedButton {
  WindowButton button = WindowButton::CduL;
  CanvasRect bounds;
  friend bool operator==(const PlacedButton&, const PlacedButton&) = default;
};

// The two status lights at the start of the header.
enum class StatusLight { Unit, Simulator };

// The header row of the full window. Texts are placed by the middle of one edge.
struct HeaderLayout {
  std::array<CanvasRect, 2> lights{};  // the unit's, then the simulator's
  CanvasPoint title;                   // middle of the title's left edge
  CanvasPoint version;                 // middle of the version's right edge
  CanvasPoint menu_glyph;              // middle of the menu glyph's right edge
  CanvasRect menu_glyph_hit;
  friend bool operator==(const HeaderLayout&, const HeaderLayout&) = default;
};

// The log panel, the area its lines are drawn in, and its scroll track.
struct LogLayout {
  CanvasRect panel;
  CanvasRect content;
  CanvasRect track;
  friend bool operator==(const LogLayout&, const LogLayout&) = default;
};

// The unit's page drawn at its glyphs' own size: 24 cells of 23 pixels by 14 cells of 32.
inline constexpr int SCREEN_PICTURE_WIDTH = 24 * 23;
inline constexpr int SCREEN_PICTURE_HEIGHT = 14 * 32;
// Where the page's picture goes inside `area`: as large as fits with its proportions, centred.
CanvasRect fit_screen_picture(const CanvasRect& area);

// The screen view: a dark panel where the log would be, the page's picture centred in it.
struct ScreenLayout {
  CanvasRect panel;
  CanvasRect picture;
  friend bool operator==(const ScreenLayout&, const ScreenLayout&) = default;
};

inline constexpr int MENU_ITEM_COUNT = 5;

struct MenuLayout {
  CanvasRect bounds;
  // Middle of each item text's left edge, top to bottom.
  std::array<CanvasPoint, MENU_ITEM_COUNT> items{};
  // Heights of the lines between the items.
  std::array<int, MENU_ITEM_COUNT - 1> dividers{};
  friend bool operator==(const MenuLayout&, const MenuLayout&) = default;
};

// The about panel's lines, each centred on the panel's middle column at its height: the font's
// credit and licence, then the components the program is built with and where their licences
// are.
enum class AboutLine { Title, Version, FontCredit, Licence, Components, ComponentsNote, CloseHint };
inline constexpr int ABOUT_LINE_COUNT = 7;

struct AboutLayout {
  CanvasRect bounds;
  int middle_x = 0;
  // Middle height of each line, in the order of AboutLine.
  std::array<int, ABOUT_LINE_COUNT> lines{};
  friend bool operator==(const AboutLayout&, const AboutLayout&) = default;
};

// Which parts the window shows; the menu, the about panel and the screen view exist only in
// full mode. The screen view takes the log's place.
struct WindowState {
  WindowMode mode = WindowMode::Full;
  bool menu_open = false;
  bool about_open = false;
  bool screen_view = false;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

struct WindowLayout {
  WindowMode mode = WindowMode::Full;
  // The drawing size: the window's, at least the smallest size of the mode.
  int width = 0;
  int height = 0;
  std::optional<HeaderLayout> header;  // full mode
  std::optional<LogLayout> log;        // full mode, without the screen view
  std::optional<ScreenLayout> screen;  // full mode, with the screen view
  std::vector<PlacedButton> buttons;   // drawing order: the CDU buttons, then Mini and Quit in full mode
  std::optional<MenuLayout> menu;      // full mode, menu open
  std::optional<AboutLayout> about;    // full mode, about panel open
  friend bool operator==(const WindowLayout&, const WindowLayout&) = default;
};

WindowLayout window_layout(int width, int height, const WindowState& state);

// The status light under the pointer, if any (full mode).
std::optional<StatusLight> status_light_at(const WindowLayout& layout, int x, int y);

// The log's visual lines: their height, and the narrowest width they are wrapped at.
inline constexpr int LOG_LINE_HEIGHT = 17;
inline constexpr int LOG_MIN_CONTENT_WIDTH = 80;
// Lines counted as visible before the first full-mode draw has recorded a track.
inline constexpr int LOG_DEFAULT_VISIBLE_LINES = 10;
inline constexpr int LOG_MIN_THUMB_HEIGHT = 20;

// Scroll offsets count visual lines back from the newest: 0 shows the newest at the bottom.
// Visual lines drawn in a content area of the given height: at least one.
int drawn_log_line_count(int content_height);
// Visual lines counted as visible for scrolling and dragging: the track's height less 8,
// over the line height; the default while no track has been drawn.
int scroll_log_line_count(const std::optional<CanvasRect>& track);
// Largest scroll offset: lines that do not fit, at least 0.
int max_log_offset(int total, int visible);
int clamp_log_offset(int offset, int total, int visible);
// Index of the first visual line shown at the given offset.
int first_shown_log_line(int total, int visible, int offset);

// The thumb over the track's full width while not every line fits; nullopt when all do.
// `offset` is taken as already clamped.
std::optional<CanvasRect> log_thumb_bounds(const CanvasRect& track, int visible, int total, int offset);
// The offset that puts the thumb's middle under the pointer; nullopt when nothing can scroll.
// Halves round to the even whole number.
std::optional<int> log_drag_offset(const CanvasRect& track, int visible, int total, int pointer_y);

// Where a redraw puts `total` visual lines scrolled `offset` back in the log panel.
struct LogScroll {
  int offset = 0;  // clamped to what can scroll
  int first = 0;   // index of the first line shown
  int shown = 0;   // lines shown from there; 0 for none
  std::optional<CanvasRect> thumb;
  friend bool operator==(const LogScroll&, const LogScroll&) = default;
};
LogScroll log_scroll(const LogLayout& log, int total, int offset);

// The button under the point, edges included.
std::optional<WindowButton> button_at(const WindowLayout& layout, int x, int y);
std::optional<CanvasRect> button_bounds(const WindowLayout& layout, WindowButton button);
bool on_menu_glyph(const WindowLayout& layout, int x, int y);
// The menu item under the point while the menu is shown; its bottom edge counts as About.
std::optional<MenuItem> menu_item_at(const WindowLayout& layout, int x, int y);

// "L", "C" or "R" for a CDU button; nullptr for the others.
const char* cdu_letter(WindowButton button);
// The buttons' short names ("L", "C", "R", "MODE", "QUIT"), for inspection in tests and tools.
const char* window_button_name(WindowButton button);

}  // namespace larkspan
