/*
 * Draws a page of character cells into a picture at the glyphs' own size and keeps the last one.
 * The kept picture is reused while the caller passes the same revision, so changed cells need a
 * new revision to show.
 */
#include "ui/screen_view.h"

#include <algorithm>

#include "cdu/screen_glyphs.h"

namespace larkspan {

static_assert(SCREEN_PICTURE_WIDTH == FMC_WIDTH * GLYPH_WIDTH && SCREEN_PICTURE_HEIGHT == FMC_HEIGHT * GLYPH_HEIGHT);

QImage render_screen(const std::vector<DisplayCell>& cells) {
  QImage image(SCREEN_PICTURE_WIDTH, SCREEN_PICTURE_HEIGHT, QImage::Format_RGB32);
  image.fill(static_cast<QRgb>(0xFF000000U | screen_background_rgb(false)));
  const ScreenFonts& fonts = ScreenFonts::embedded();
  // Cells beyond the page are ignored, and missing ones keep the plain background filled in above.
  const std::size_t count = std::min<std::size_t>(cells.size(), SCREEN_CELLS);
  for (std::size_t index = 0; index < count; ++index) {
    const DisplayCell& cell = cells[index];
    // With 24 columns and glyphs of 23 by 32, cell 25 is column 1 of row 1 and starts at (23, 32).
    const int x0 = static_cast<int>(index % FMC_WIDTH) * GLYPH_WIDTH;
    const int y0 = static_cast<int>(index / FMC_WIDTH) * GLYPH_HEIGHT;
    const QRgb background = 0xFF000000U | screen_background_rgb(cell.inverted);
    const QRgb foreground = 0xFF000000U | screen_color_rgb(cell.color);
    const ScreenGlyph* glyph = fonts.find(cell.character, cell.small);
    for (int y = 0; y < GLYPH_HEIGHT; ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y0 + y)) + x0;
      for (int x = 0; x < GLYPH_WIDTH; ++x) line[x] = glyph != nullptr && glyph->pixel(x, y) ? foreground : background;
    }
  }
  return image;
}

const QImage& ScreenView::picture(const std::vector<DisplayCell>& cells, std::uint64_t revision) {
  // The null check makes the first call draw even when its revision is 0, the starting value.
  if (image_.isNull() || revision != revision_) {
    image_ = render_screen(cells);
    cells_ = cells;
    revision_ = revision;
    ++render_count_;
  }
  return image_;
}

}  // namespace larkspan
