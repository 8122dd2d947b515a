/*
 * Paints one picture for judging two fonts by eye: a labelled grid of every record for each font,
 * and below them a sample screen that mixes both. The sheet's size is computed first from the same
 * constants and height function that place the parts, so layout changes must keep the two in step.
 * The drawing then runs from top to bottom, with `top` moved past each finished part. Grid and
 * sample screen share one routine that enlarges a glyph's pixels into squares. The grid goes
 * through records by index, while the sample screen looks glyphs up by code point.
 */
#include "font_sheet.h"

#include <QColor>
#include <QFont>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <string>

#include "glyph_renderer.h"

namespace larkspan::fontgen {

namespace {

constexpr int GRID_COLUMNS = 12;
constexpr int GRID_SCALE = 3;    // screen pixels per glyph pixel in the grid
constexpr int SCREEN_SCALE = 2;  // screen pixels per glyph pixel in the sample screen
constexpr int GAP = 12;
constexpr int LABEL_HEIGHT = 16;
constexpr int TITLE_HEIGHT = 34;
constexpr int BORDER = 20;
constexpr int SCREEN_COLUMNS = 24;

const QColor PAPER(236, 236, 232);
const QColor CELL(28, 28, 32);
const QColor GUIDE(40, 60, 110);
const QColor INK(255, 255, 255);
const QColor SCREEN(6, 10, 6);
const QColor SCREEN_INK(90, 235, 110);
const QColor TEXT(30, 30, 30);

// One line of the sample screen: the characters and, per character, 'S' for the small font
// (anything else, or a short mark string, means large).
struct SampleLine {
  // Characters are matched with `sizes` by index, so the two strings must stay aligned.
  std::u32string text;
  std::string sizes;
};

const std::vector<SampleLine>& sample_screen() {
  // Built once, on first use. In the third line the marks cover columns 14-17, so "160/" is drawn
  // small and "2000A" large.
  static const std::vector<SampleLine> lines = {
      {U"      ACT RTE 1 LEGS 1/2", "                     SSS"},
      {U" 272\u00B0    2.4 NM         ", "SSSSSSSSSSSSSSSSSSSSSSSS"},
      {U"RW27R         160/ 2000A", "              SSSS      "},
      {U" 270\u00B0      5 NM    THEN ", "SSSSSSSSSSSSSSSSSSSSSSSS"},
      {U"\u2610\u2610\u2610\u2610\u2610         ---/------", ""},
      {U"\u2190 \u2191 \u2192 \u2193 \u0394 \u00B0 \u2B21 \u25A0 \u25A1 \u2610 \u2588 \u25B2", ""},
      {U"\u25C0 \u25B6 \u25B2 \u25BC \u2B21 "
       U"\u25A0\u2190\u2191\u2192\u2193\u0394\u25C0\u25B6\u25B2\u25BC\u2B21\u25A0\u25A1",
       "           SSSSSSSSSSSSS"},
      {U"abcdefghijklmnopqrstuvwx", ""},
      {U"yz gjpqy (1,2); [a_b] {}", ""},
      {U"The quick brown fox jump", "SSSSSSSSSSSSSSSSSSSSSSSS"},
      {U"ABCDEFGHIJKLMNOPQRSTUVWX", "            SSSSSSSSSSSS"},
      {U"0123456789 !\"#$%&'*+-./:", ""},
      {U"<INDEX         POS INIT>", "                        "},
      {U"BRT \u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588    ", ""},
  };
  return lines;
}

void draw_bitmap(QPainter& painter, const GlyphBitmap& bitmap, int left, int top, int scale, const QColor& ink) {
  for (int y = 0; y < GLYPH_HEIGHT; ++y) {
    for (int x = 0; x < GLYPH_WIDTH; ++x) {
      if (bitmap.at(x, y)) {
        // Each lit pixel becomes a square of `scale` by `scale`. Unlit pixels are not painted, so
        // whatever lies behind the glyph stays visible.
        painter.fillRect(left + x * scale, top + y * scale, scale, scale, ink);
      }
    }
  }
}

// Returns the first match, or nullptr when the font lacks the character. The pointer goes into
// `glyphs` and is valid only as long as that vector is unchanged.
const Glyph* find_glyph(const std::vector<Glyph>& glyphs, char32_t code_point) {
  const auto found =
      std::find_if(glyphs.begin(), glyphs.end(), [&](const Glyph& glyph) { return glyph.code_point == code_point; });
  return found == glyphs.end() ? nullptr : &*found;
}

int grid_height(std::size_t glyph_count) {
  // Rounds up so that a partly filled last row gets its space: 116 glyphs need (116 + 11) / 12 =
  // 10 rows.
  const int rows = static_cast<int>((glyph_count + GRID_COLUMNS - 1) / GRID_COLUMNS);
  // Must match the row step in draw_grid(). Each row is 96 + 16 + 12 = 124 pixels, so 116 glyphs
  // take 34 + 1,240 = 1,274. The gap after the last row separates the grid from the next part.
  return TITLE_HEIGHT + rows * (GLYPH_HEIGHT * GRID_SCALE + LABEL_HEIGHT + GAP);
}

// The records of one font on a grid, the capital rows of `size` shaded behind each glyph.
void draw_grid(QPainter& painter, const std::vector<Glyph>& glyphs, FontSize size, int top, const QString& title) {
  painter.setPen(TEXT);
  painter.drawText(BORDER, top, 2000, TITLE_HEIGHT, Qt::AlignLeft | Qt::AlignVCenter, title);
  const int cell_width = GLYPH_WIDTH * GRID_SCALE;
  const int cell_height = GLYPH_HEIGHT * GRID_SCALE;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    // Fills row by row: record 95 lands in column 11 of row 7, with its left edge at 20 + 11 * 81
    // = 911.
    const int column = static_cast<int>(i % GRID_COLUMNS);
    const int row = static_cast<int>(i / GRID_COLUMNS);
    const int left = BORDER + column * (cell_width + GAP);
    const int cell_top = top + TITLE_HEIGHT + row * (cell_height + LABEL_HEIGHT + GAP);
    painter.fillRect(left, cell_top, cell_width, cell_height, CELL);
    // The order matters: cell, then shaded band, then glyph, as each covers the one before. Both
    // cap rows are included in the band, hence the + 1: rows 5 to 24 would be 20 rows, or 60
    // pixels.
    painter.fillRect(left, cell_top + size.cap_top_row * GRID_SCALE, cell_width,
                     (size.cap_last_row + 1 - size.cap_top_row) * GRID_SCALE, GUIDE);
    draw_bitmap(painter, glyphs[i].bitmap, left, cell_top, GRID_SCALE, INK);
    char label[32];
    // Shows the record index and the code point with at least four hex digits, such as "95
    // U+00B0". Empty records are drawn as well and show U+0000.
    std::snprintf(label, sizeof label, "%zu U+%04X", i, static_cast<unsigned>(glyphs[i].code_point));
    painter.setPen(TEXT);
    // The label may run into the gap on its right, which gives it 81 pixels instead of the cell's
    // 69.
    painter.drawText(left, cell_top + cell_height, cell_width + GAP, LABEL_HEIGHT, Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromLatin1(label));
  }
}

void draw_sample_screen(QPainter& painter, const std::vector<Glyph>& large, const std::vector<Glyph>& small, int top) {
  const int cell_width = GLYPH_WIDTH * SCREEN_SCALE;
  const int cell_height = GLYPH_HEIGHT * SCREEN_SCALE;
  const auto& lines = sample_screen();
  // One background for the whole screen: the cells touch, with no gaps as in the grid.
  painter.fillRect(BORDER, top, SCREEN_COLUMNS * cell_width, static_cast<int>(lines.size()) * cell_height, SCREEN);
  for (std::size_t row = 0; row < lines.size(); ++row) {
    const SampleLine& line = lines[row];
    // Characters past column 24 are dropped, since they would fall outside the background.
    for (std::size_t column = 0; column < line.text.size() && column < SCREEN_COLUMNS; ++column) {
      // The length is checked first, so columns past the end of `sizes` use the large font; an
      // empty string makes the whole line large.
      const bool is_small = column < line.sizes.size() && line.sizes[column] == 'S';
      const Glyph* glyph = find_glyph(is_small ? small : large, line.text[column]);
      // A character the font lacks leaves its cell dark and does not stop the drawing.
      if (glyph != nullptr) {
        draw_bitmap(painter, glyph->bitmap, BORDER + static_cast<int>(column) * cell_width,
                    top + static_cast<int>(row) * cell_height, SCREEN_SCALE, SCREEN_INK);
      }
    }
  }
}

}  // namespace

QImage font_sheet(const std::vector<Glyph>& large, const std::vector<Glyph>& small, const QString& label_font_family) {
  // The last column needs no gap after it: 12 * 81 - 12 = 960. The sample screen is wider, at 24 *
  // 23 * 2 = 1,104, so it sets the sheet's width.
  const int grid_width = GRID_COLUMNS * (GLYPH_WIDTH * GRID_SCALE + GAP) - GAP;
  const int screen_width = SCREEN_COLUMNS * GLYPH_WIDTH * SCREEN_SCALE;
  const int screen_height = static_cast<int>(sample_screen().size()) * GLYPH_HEIGHT * SCREEN_SCALE;
  const int width = 2 * BORDER + std::max(grid_width, screen_width);
  // With 116 glyphs in each font this is 40 + 1,274 + 1,274 + 34 + 896 = 3,518 pixels.
  const int height = 2 * BORDER + grid_height(large.size()) + grid_height(small.size()) + TITLE_HEIGHT + screen_height;

  QImage sheet(width, height, QImage::Format_RGB32);
  // A new QImage holds uninitialized pixels, so the fill has to come before any drawing.
  sheet.fill(PAPER);
  QPainter painter(&sheet);
  QFont label_font(label_font_family);
  // Set in pixels, not points, so that the text fits the 16-pixel label strip whatever the screen
  // resolution. The titles use this font too.
  label_font.setPixelSize(11);
  painter.setFont(label_font);

  int top = BORDER;
  draw_grid(painter, large, LARGE_FONT_SIZE, top,
            QStringLiteral("Large font (slot 1): capitals on rows %1-%2 (shaded)")
                .arg(LARGE_FONT_SIZE.cap_top_row)
                .arg(LARGE_FONT_SIZE.cap_last_row));
  // Advances by the height that was reserved for this grid: with 116 glyphs the parts start at 20,
  // 1,294 and 2,568.
  top += grid_height(large.size());
  draw_grid(painter, small, SMALL_FONT_SIZE, top,
            QStringLiteral("Small font (slot 2): capitals on rows %1-%2 (shaded)")
                .arg(SMALL_FONT_SIZE.cap_top_row)
                .arg(SMALL_FONT_SIZE.cap_last_row));
  top += grid_height(small.size());
  painter.setPen(TEXT);
  painter.drawText(BORDER, top, 2000, TITLE_HEIGHT, Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Sample screen, 24 x 14 cells, large and small font mixed"));
  draw_sample_screen(painter, large, small, top + TITLE_HEIGHT);
  // The painter has to let go of the image before the image is handed to the caller.
  painter.end();
  return sheet;
}

}  // namespace larkspan::fontgen
