#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/screen_geometry.h"
#include "core/screen_page.h"

namespace larkspan {

inline constexpr int COLOR_STEP = 33;
inline constexpr int COLOR_INVERT_OFFSET = 27;
inline constexpr int COLOR_SMALL_OFFSET = 363;

// The eleven colors of groups 2 and 3, stored blue, green, red, alpha: black, amber, white,
// cyan, green, magenta, red, yellow, blue, grey, slate.
inline constexpr std::array<std::array<std::uint8_t, 4>, 11> PALETTE_COLORS{{
    {0x00, 0x00, 0x00, 0xFF},
    {0x00, 0xA5, 0xFF, 0xFF},
    {0xFF, 0xFF, 0xFF, 0xFF},
    {0xFF, 0xFF, 0x00, 0xFF},
    {0x3D, 0xFF, 0x00, 0xFF},
    {0xFF, 0x63, 0xFF, 0xFF},
    {0x00, 0x00, 0xFF, 0xFF},
    {0x00, 0xFF, 0xFF, 0xFF},
    {0xFF, 0x99, 0x00, 0xFF},
    {0x77, 0x77, 0x77, 0xFF},
    {0x5E, 0x73, 0x79, 0xFF},
}};
// The background index of an inverted cell.
inline constexpr int INVERTED_BACKGROUND_INDEX = 9;

// Format value of a color letter without marks; the "e" entry for unknown letters.
int format_value_for_color(char color_letter);
// PSX_CHAR_MAP: "o" -> "°", "b" -> "☐", "l" -> "←", "r" -> "→"; everything else unchanged.
char32_t normalize_psx_display_char(char32_t c);
// 336 white, large, non-inverted spaces.
std::vector<DisplayCell> make_blank_display();
// Converts 14 PSX screen lines (UTF-8) and optional color lines into 336 cells, drawing rows
// without a color line in `cdu_color` ('w' or 'g').
std::vector<DisplayCell> lines_to_display_cells(const std::vector<std::string>& lines,
                                                const std::optional<std::vector<std::string>>& color_lines,
                                                char cdu_color);
// One encoded cell: format value low byte (+1 on the first cell, +2 on the last), high byte,
// then the character's UTF-8 bytes; appended to `out`, or returned.
void cell_to_bytes(const DisplayCell& cell, std::size_t index, std::size_t total, std::vector<std::uint8_t>& out);
std::vector<std::uint8_t> cell_to_bytes(const DisplayCell& cell, std::size_t index, std::size_t total);
// The encoded stream of a whole screen.
std::vector<std::uint8_t> display_to_bytes(const std::vector<DisplayCell>& display);

// Writes up to 24 characters into a screen from (row, column); colors cycle per character.
void put_colored_text(std::vector<DisplayCell>& screen, int row, int column, std::u32string_view text,
                      std::string_view colors, bool small = false);
void put_centered_colored_text(std::vector<DisplayCell>& screen, int row, std::u32string_view text,
                               std::string_view colors, bool small = false);
// The welcome screen for a version string.
std::vector<DisplayCell> welcome_screen(const std::string& version);
// The welcome screen with `status` on the bottom row from its first column, large, in the color
// `color` (a letter as in a color line): the link state before any frame.
std::vector<DisplayCell> welcome_screen_with_status(const std::string& version, const std::string& status, char color);

}  // namespace larkspan
