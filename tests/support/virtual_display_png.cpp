// Drawing the virtual display's screen into a picture: kept apart from the decoder so that
// the decoder builds without Qt.
#include <algorithm>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>

#include "support/virtual_display.h"

namespace larkspan::testing {

namespace {

QColor palette_colour(const std::optional<std::array<std::uint8_t, 4>>& entry, QColor fallback) {
  if (!entry) return fallback;
  // Stored blue, green, red, alpha.
  return QColor((*entry)[2], (*entry)[1], (*entry)[0]);
}

}  // namespace

QImage VirtualDisplay::render(int scale) const {
  std::lock_guard guard(mutex_);
  const auto entry = [this](int group, int number) -> std::optional<std::array<std::uint8_t, 4>> {
    const auto found = palette_.find({group, number});
    if (found == palette_.end()) return std::nullopt;
    return found->second;
  };
  // Size digit 0 and 1 select a font slot through palette group 1 (entries 2 and 3).
  std::map<std::uint32_t, std::map<char32_t, VirtualGlyph>> fonts;
  for (int size = 0; size < 2; ++size) {
    const auto slot_entry = entry(1, 2 + size);
    const std::uint32_t slot = slot_entry ? (*slot_entry)[0] : static_cast<std::uint32_t>(size + 1);
    for (const auto& glyph : glyphs_unlocked(slot)) fonts[static_cast<std::uint32_t>(size)][glyph.code_point] = glyph;
  }

  const int margin = MARGIN;
  QImage image((COLUMNS * GLYPH_WIDTH + 2 * margin) * scale, (ROWS * GLYPH_HEIGHT + 2 * margin) * scale,
               QImage::Format_RGB32);
  image.fill(palette_colour(entry(3, 15), Qt::black));
  QPainter painter(&image);
  for (int index = 0; index < COLUMNS * ROWS; ++index) {
    const DisplayCell& cell = screen_[static_cast<std::size_t>(index)];
    const int x0 = (margin + (index % COLUMNS) * GLYPH_WIDTH) * scale;
    const int y0 = (margin + (index / COLUMNS) * GLYPH_HEIGHT) * scale;
    const auto colour_index = static_cast<int>(COLOUR_LETTERS.find(cell.colour));
    const int background = cell.inverted ? INVERTED_BACKGROUND : 0;
    painter.fillRect(x0, y0, GLYPH_WIDTH * scale, GLYPH_HEIGHT * scale,
                     palette_colour(entry(3, 15 + background), Qt::black));
    const QColor foreground = palette_colour(entry(2, 4 + std::max(colour_index, 0)), Qt::white);
    const auto& font = fonts[cell.small ? 1U : 0U];
    const auto glyph = font.find(cell.character);
    if (glyph == font.end()) continue;
    for (int y = 0; y < GLYPH_HEIGHT; ++y) {
      const std::uint32_t row = glyph->second.rows[static_cast<std::size_t>(y)];
      for (int x = 0; x < GLYPH_WIDTH; ++x) {
        if ((row >> (23 - x)) & 1U) painter.fillRect(x0 + x * scale, y0 + y * scale, scale, scale, foreground);
      }
    }
  }
  painter.end();
  return image;
}

bool VirtualDisplay::save_png(const std::string& path, int scale) const {
  return render(scale).save(QString::fromStdString(path), "PNG");
}

}  // namespace larkspan::testing
