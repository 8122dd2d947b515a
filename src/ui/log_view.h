#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan {

// The log's text: how messages split into stored lines, how many are kept, and how a line
// wraps to a width. Where the lines go on the window is the layout's business.

inline constexpr std::size_t LOG_MAX_LINES = 500;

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

}  // namespace larkspan
