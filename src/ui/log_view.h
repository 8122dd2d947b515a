#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/canvas.h"

namespace larkspan {

// Font family of the log lines, drawn at 10 points.
#if defined(__APPLE__)
inline constexpr const char* LOG_FONT_FAMILY = "Menlo";
#else
inline constexpr const char* LOG_FONT_FAMILY = "Consolas";
#endif
inline constexpr int LOG_FONT_POINT_SIZE = 10;

inline constexpr std::size_t LOG_MAX_LINES = 500;
inline constexpr int LOG_LINE_HEIGHT = 17;
inline constexpr int LOG_MIN_CONTENT_WIDTH = 80;
// Lines counted as visible before the first full-mode draw has recorded a track.
inline constexpr int LOG_DEFAULT_VISIBLE_LINES = 10;
inline constexpr int LOG_MIN_THUMB_HEIGHT = 20;
// Lines moved by one wheel event and by one press on the track.
inline constexpr int LOG_WHEEL_STEP = 3;
inline constexpr int LOG_TRACK_STEP = 3;

// Width in pixels of a piece of text, as the log font measures it.
using TextWidth = std::function<int(std::u32string_view)>;

// White space as the log treats it: blanks, tabs, every line boundary, the separators
// 0x1C to 0x1F and the Unicode spaces.
bool is_log_white_space(char32_t c);
// Where a message is split into lines: LF, CR (CR LF counts once), VT, FF, 0x1C, 0x1D, 0x1E,
// U+0085, U+2028 and U+2029.
bool is_log_line_boundary(char32_t c);

// The lines a message adds to the log: trailing white space removed, split at every line
// boundary, lines that are empty or blank dropped, the others kept as they are.
std::vector<std::string> split_log_message(std::string_view message);
// Appends the lines of a message and drops the oldest beyond `max_lines`; returns how many
// lines the message added.
std::size_t append_log_message(std::deque<std::string>& lines, std::string_view message,
                               std::size_t max_lines = LOG_MAX_LINES);

// Lines that begin with "+", "|", "┌", "├", "│" or "└" (tables and boxes) are never wrapped.
bool is_unwrapped_log_line(std::string_view text);
// One stored line as the visual lines it takes at `max_width` pixels: words joined by one
// blank, a word wider than the width cut into the longest beginnings that fit (whole code
// points; a single character always stays whole).
std::vector<std::string> wrap_log_line(std::string_view text, int max_width, const TextWidth& width);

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
// Scroll step for a wheel event: towards the newest lines for a positive delta, else towards
// the oldest.
int log_wheel_step(int delta);
// Scroll step for a press on the track outside the thumb: -3 above it, +3 below it.
int log_track_step(const CanvasRect& thumb, int y);

}  // namespace larkspan
