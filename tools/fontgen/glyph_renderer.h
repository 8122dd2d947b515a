#pragma once

// Renders the glyphs of one CDU font size: letters, digits and most symbols from the outlines
// of a TrueType/OpenType font, the geometric symbols the unit needs (triangles, squares,
// hexagon, full block) drawn directly on the pixel grid.

#include <QRawFont>
#include <QString>

#include <vector>

#include "font_container.h"

class QPainterPath;

namespace larkspan::fontgen {

// Where the capitals of a font size stand in the 23 x 32 cell.
struct FontSize {
  int cap_top_row;   // first row of a capital letter
  int cap_last_row;  // last row of a capital letter (the baseline is just below it)
};

inline constexpr FontSize LARGE_FONT_SIZE = {3, 28};
inline constexpr FontSize SMALL_FONT_SIZE = {10, 28};

class GlyphRenderer {
 public:
  // `font` must be valid and hold every code point that is not drawn geometrically.
  GlyphRenderer(const QRawFont& font, FontSize size);

  // One glyph per code point of glyph_code_points(), in record order.
  std::vector<Glyph> render_all() const;

  Glyph render(char32_t code_point) const;

  // Width in pixels of the vertical stem of "H": the stroke used for outlined shapes.
  int stem_width() const { return stem_width_; }

 private:
  GlyphBitmap render_outline(char32_t code_point) const;
  // Where a point `below` pixels under the baseline ends up in a glyph that reaches
  // `glyph_depth` pixels under it.
  double descender_depth(double below, double glyph_depth) const;
  GlyphBitmap draw_shape(char32_t code_point) const;
  GlyphBitmap draw_arrow(char32_t code_point) const;

  QRawFont font_;
  FontSize size_;
  double scale_ = 1.0;        // font units to pixels
  double stem_pixels_ = 1.0;  // width of a vertical stem
  double bar_pixels_ = 1.0;   // thickness of a horizontal bar
  int stem_width_ = 1;
};

// True for the symbols that are drawn as geometric shapes instead of taken from the font.
bool is_drawn_shape(char32_t code_point);

}  // namespace larkspan::fontgen
