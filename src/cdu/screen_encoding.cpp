/*
 * Turns PSX text lines into a grid of 24 by 14 cells and that grid into the byte stream for the
 * unit. lines_to_display_cells resolves character, size, color and inversion per cell, and
 * display_to_bytes then packs each cell as a two-byte format value followed by UTF-8. The put
 * functions draw the program's own texts into the same kind of grid, from which the welcome
 * screens are built. The functions keep no state between calls.
 */
#include "cdu/screen_encoding.h"

#include <algorithm>
#include <array>

#include "core/app_info.h"
#include "core/text.h"
#include "core/utf8.h"

namespace larkspan {

namespace {

// FORMAT_TABLE: color letter to format value (33 times the color index). The index is the
// entry of the color group that the init sequence loads: 0 is the black background, 1 amber,
// 2 white, 3 cyan, 4 green, 5 magenta, 6 red, 7 yellow, 8 blue, 9 grey, 10 slate.
struct FormatEntry {
  // Lower case only; lookups fold the letter first.
  char letter;
  int value;
};
constexpr std::array<FormatEntry, 10> FORMAT_TABLE{{
    {'a', 1 * COLOR_STEP},
    {'w', 2 * COLOR_STEP},
    {'c', 3 * COLOR_STEP},
    {'g', 4 * COLOR_STEP},
    {'m', 5 * COLOR_STEP},
    {'r', 6 * COLOR_STEP},
    {'y', 7 * COLOR_STEP},
    {'o', 8 * COLOR_STEP},
    {'e', 9 * COLOR_STEP},
    {'k', 10 * COLOR_STEP},
}};
constexpr int FORMAT_FALLBACK = 9 * COLOR_STEP;  // the "e" entry

// Characters beyond ASCII become '\0', which matches no color entry and so ends in the caller's
// fallback.
char ascii_lower(char32_t c) {
  if (c >= U'A' && c <= U'Z') return static_cast<char>(c - U'A' + U'a');
  if (c < 0x80) return static_cast<char>(c);
  return '\0';
}

// PSX_TO_PFP_COLOR for a lower-case letter; '\0' when the letter has no entry.
char psx_to_pfp_color(char letter) {
  // Blue is the one letter that changes, because the format table files it under 'o'. 'y' is
  // absent since it marks inversion and is handled before this mapping.
  switch (letter) {
    case 'a':
      return 'a';
    case 'b':
      return 'o';
    case 'c':
    case 'g':
    case 'm':
    case 'r':
    case 'w':
      return letter;
    default:
      return '\0';
  }
}

// Of the 14 rows, the even ones and row 13 default to large; the other odd rows default to small.
bool is_default_large_row(int row) { return row % 2 == 0 || row == FMC_HEIGHT - 1; }

// Returns a view into the argument, so the decoded string has to stay alive while the view is
// used.
std::u32string_view strip_line_end(std::u32string_view text) {
  while (!text.empty() && (text.back() == U'\r' || text.back() == U'\n')) text.remove_suffix(1);
  return text;
}

}  // namespace

// Upper and lower case give the same value: 'G' and 'g' both give 4 * 33 = 132. An unknown letter
// gives 297.
int format_value_for_color(char color_letter) {
  const char letter = ascii_lower(static_cast<unsigned char>(color_letter));
  for (const auto& entry : FORMAT_TABLE) {
    if (entry.letter == letter) return entry.value;
  }
  return FORMAT_FALLBACK;
}

// Only these lower-case letters stand for symbols; their capitals pass through as ordinary text.
char32_t normalize_psx_display_char(char32_t c) {
  switch (c) {
    case U'o':
      return DEGREE_SIGN;
    case U'b':
      return ENTRY_BOX;
    case U'l':
      return LEFT_ARROW;
    case U'r':
      return RIGHT_ARROW;
    default:
      return c;
  }
}

std::vector<DisplayCell> make_blank_display() { return std::vector<DisplayCell>(SCREEN_CELLS); }

// Yields a full screen whatever the input length: missing lines and short lines are filled with
// spaces, and lines beyond row 13 are ignored. Characters 0 to 23 of a line are its text and the
// following 24 its size marks. Positions are counted in decoded characters, not bytes, so a
// multi-byte symbol does not shift the marks.
std::vector<DisplayCell> lines_to_display_cells(const std::vector<std::string>& lines,
                                                const std::optional<std::vector<std::string>>& color_lines,
                                                char cdu_color) {
  std::vector<DisplayCell> cells;
  cells.reserve(SCREEN_CELLS);
  std::u32string colors;
  for (int row = 0; row < FMC_HEIGHT; ++row) {
    const auto r = static_cast<std::size_t>(row);
    const std::u32string decoded = r < lines.size() ? utf8_decode_lossy(lines[r]) : std::u32string();
    const std::u32string_view line = strip_line_end(decoded);

    // Size marks: characters 24-47, padded with the last one; none means the row's default.
    std::u32string_view marks = line.size() > FMC_WIDTH ? line.substr(FMC_WIDTH, FMC_WIDTH) : std::u32string_view();
    const char32_t default_mark = is_default_large_row(row) ? U'+' : U'-';

    // Colors: the trimmed color line padded with its last letter, else the CDU color.
    colors.clear();
    // A missing or blank color line leaves colors empty, which selects cdu_color for the row
    // below.
    if (color_lines && r < color_lines->size()) {
      colors = utf8_decode_lossy(trim((*color_lines)[r]));
    }

    for (std::size_t k = 0; k < static_cast<std::size_t>(FMC_WIDTH); ++k) {
      const char32_t raw = k < line.size() ? line[k] : U' ';
      const char32_t c = normalize_psx_display_char(raw);
      // The last mark repeats to the end of the row: marks "+-" make column 0 large and columns 1
      // to 23 small.
      const char32_t mark = marks.empty() ? default_mark : marks[std::min(k, marks.size() - 1)];
      const char letter = colors.empty() ? ascii_lower(static_cast<unsigned char>(cdu_color))
                                         : ascii_lower(colors[std::min(k, colors.size() - 1)]);
      // 'y' is not drawn as yellow here; it asks for an inverted cell with white text.
      const bool inverted = letter == 'y';
      DisplayCell cell;
      cell.inverted = inverted;
      // An underscore is shown as a blank. Blanks keep the default color and size but still carry
      // the inversion, so an inverted field stays unbroken across its spaces.
      if (c != U'_' && c != U' ') {
        cell.character = c;
        cell.small = mark != U'+';
        if (inverted) {
          cell.color = 'w';
        } else {
          const char mapped = psx_to_pfp_color(letter);
          // Letters without a mapping fall back to the CDU color rather than to the grey of the
          // format table.
          cell.color = mapped != '\0' ? mapped : cdu_color;
        }
      }
      cells.push_back(cell);
    }
  }
  return cells;
}

// The offsets add up: a small inverted white cell is 66 + 27 + 363 = 456 = 0x01C8, sent as C8 01
// with the low byte first.
void cell_to_bytes(const DisplayCell& cell, std::size_t index, std::size_t total, std::vector<std::uint8_t>& out) {
  int value = format_value_for_color(cell.color);
  if (cell.inverted) value += COLOR_INVERT_OFFSET;
  if (cell.small) value += COLOR_SMALL_OFFSET;
  auto low = static_cast<std::uint8_t>(value & 0xFF);
  const auto high = static_cast<std::uint8_t>((value >> 8) & 0xFF);
  // The marks for first and last cell go into the low byte without a carry. For the letters in the
  // table that byte is at most 239 (small green, 495), so adding 2 cannot wrap. In a one-cell
  // stream only the first mark is set.
  if (index == 0) {
    low = static_cast<std::uint8_t>(low + 1);
  } else if (index + 1 == total) {
    low = static_cast<std::uint8_t>(low + 2);
  }
  out.push_back(low);
  out.push_back(high);
  // A zero character is sent as a space, so each cell carries at least one character byte after
  // its format value.
  const char32_t c = cell.character == 0 ? U' ' : cell.character;
  if (c < 0x80) {
    out.push_back(static_cast<std::uint8_t>(c));
    return;
  }
  for (char byte : utf8_encode(c)) out.push_back(static_cast<std::uint8_t>(byte));
}

std::vector<std::uint8_t> cell_to_bytes(const DisplayCell& cell, std::size_t index, std::size_t total) {
  std::vector<std::uint8_t> out;
  cell_to_bytes(cell, index, total, out);
  return out;
}

std::vector<std::uint8_t> display_to_bytes(const std::vector<DisplayCell>& display) {
  std::vector<std::uint8_t> out;
  // An ASCII cell takes three bytes; the extra 64 leave room for some longer UTF-8 characters
  // before the buffer has to grow.
  out.reserve(display.size() * 3 + 64);
  for (std::size_t i = 0; i < display.size(); ++i) cell_to_bytes(display[i], i, display.size(), out);
  return out;
}

// Cells are addressed as row * 24 + column + i, so text that passes the right edge continues in
// the next row. Positions outside the screen are skipped one by one and the rest is still drawn.
void put_colored_text(std::vector<DisplayCell>& screen, int row, int column, std::u32string_view text,
                      std::string_view colors, bool small) {
  const std::size_t count = std::min<std::size_t>(text.size(), FMC_WIDTH);
  for (std::size_t i = 0; i < count; ++i) {
    const long long index = static_cast<long long>(row) * FMC_WIDTH + column + static_cast<long long>(i);
    if (index < 0 || index >= static_cast<long long>(screen.size())) continue;
    const char32_t c = text[i];
    DisplayCell& cell = screen[static_cast<std::size_t>(index)];
    cell.character = c;
    // Spaces are white but still use up a color. In "PSX TO" with "ywcgm", P is y, S is w, X is c,
    // the space takes the turn of g, T is m and O starts again at y.
    cell.color = (c == U' ' || colors.empty()) ? 'w' : colors[i % colors.size()];
    cell.small = small;
    cell.inverted = false;
  }
}

void put_centered_colored_text(std::vector<DisplayCell>& screen, int row, std::u32string_view text,
                               std::string_view colors, bool small) {
  const long long length = static_cast<long long>(text.size());
  // An odd remainder goes to the right: 15 characters start at column (24 - 15) / 2 = 4. Longer
  // texts start at 0 and are cut to 24 by put_colored_text.
  const int column = length >= FMC_WIDTH ? 0 : static_cast<int>((FMC_WIDTH - length) / 2);
  put_colored_text(screen, row, column, text, colors, small);
}

std::vector<DisplayCell> welcome_screen(const std::string& version) {
  // The font credit in two rows: "FONT: {font}" on the left, the licence on the right without a
  // version number at its end, which would not fit the row.
  const std::string_view credit = FONT_CREDIT;
  // Without a comma, substr(0, npos) keeps the whole credit as the font name and the licence stays
  // empty.
  const std::size_t comma = credit.find(", ");
  const std::string_view font = credit.substr(0, comma);
  std::string_view licence = comma == std::string_view::npos ? std::string_view() : credit.substr(comma + 2);
  // The last word is dropped only if it starts with a digit, so "Some Licence 2.0" becomes "Some
  // Licence" while "Some Licence" stays whole.
  if (const std::size_t space = licence.rfind(' '); space != std::string_view::npos && space + 1 < licence.size() &&
                                                    licence[space + 1] >= '0' && licence[space + 1] <= '9') {
    licence = licence.substr(0, space);
  }
  const std::u32string credit_left = utf8_decode_lossy(to_upper("FONT: " + std::string(font)));
  const std::u32string credit_right = utf8_decode_lossy(to_upper(licence));
  std::vector<DisplayCell> screen = make_blank_display();
  put_centered_colored_text(screen, 3, utf8_decode_lossy(to_upper(APPLICATION_TITLE)), "cgywm");
  put_centered_colored_text(screen, 5, U"BRIDGE v" + utf8_decode_lossy(version), "gcwy");
  put_centered_colored_text(screen, 8, U"PSX TO PFPX CDU", "ywcgm");
  put_colored_text(screen, 11, 0, credit_left, "w", true);
  // Right-aligned by decoded length: a licence of 10 characters starts at column 14.
  put_colored_text(screen, 12, FMC_WIDTH - static_cast<int>(credit_right.size()), credit_right, "w", true);
  return screen;
}

std::vector<DisplayCell> welcome_screen_with_status(const std::string& version, const std::string& status, char color) {
  std::vector<DisplayCell> screen = welcome_screen(version);
  // The welcome screen leaves row 13 empty, so the status overwrites nothing. The one-letter view
  // on color gives every character except spaces that color.
  put_colored_text(screen, FMC_HEIGHT - 1, 0, utf8_decode_lossy(status), std::string_view(&color, 1));
  return screen;
}

}  // namespace larkspan
