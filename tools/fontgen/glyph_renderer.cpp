#include "glyph_renderer.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "stem_snap.h"

namespace larkspan::fontgen {

namespace {

// Each pixel is sampled SAMPLES x SAMPLES times; a pixel is lit when at least half of its
// samples fall inside the outline. This gives clean one-bit glyphs without relying on the
// font's hinting, and the same result on every run.
constexpr int SAMPLES = 8;
constexpr int SAMPLES_PER_PIXEL = SAMPLES * SAMPLES;
constexpr int LIT_SAMPLES = SAMPLES_PER_PIXEL / 2;
// Spare pixels left and right of the cell in the sample image, so that a glyph can be moved
// by up to half a pixel while the best horizontal placement is searched for.
constexpr int MARGIN = 1;
constexpr double CELL_CENTRE_X = GLYPH_WIDTH / 2.0;

constexpr char32_t LEFT_ARROW = U'\u2190';
constexpr char32_t UP_ARROW = U'\u2191';
constexpr char32_t RIGHT_ARROW = U'\u2192';
constexpr char32_t DOWN_ARROW = U'\u2193';
constexpr char32_t DELTA = U'\u0394';
constexpr char32_t FULL_BLOCK = U'\u2588';
constexpr char32_t BLACK_SQUARE = U'\u25A0';
constexpr char32_t WHITE_SQUARE = U'\u25A1';
constexpr char32_t UP_TRIANGLE = U'\u25B2';
constexpr char32_t RIGHT_TRIANGLE = U'\u25B6';
constexpr char32_t DOWN_TRIANGLE = U'\u25BC';
constexpr char32_t LEFT_TRIANGLE = U'\u25C0';
constexpr char32_t WHITE_HEXAGON = U'\u2B21';

std::string code_point_name(char32_t code_point) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code_point));
  return text;
}

QString to_qstring(char32_t code_point) { return QString::fromUcs4(&code_point, 1); }

// Samples of the cell (plus margin) covered by `path`, which is given in sample coordinates.
QImage sample_path(const QPainterPath& path) {
  QImage image((GLYPH_WIDTH + 2 * MARGIN) * SAMPLES, GLYPH_HEIGHT * SAMPLES, QImage::Format_Grayscale8);
  image.fill(0);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawPath(path);
  painter.end();
  return image;
}

// Lit samples per pixel with the drawing moved right by `shift` samples.
std::vector<int> coverage(const QImage& samples, int shift) {
  std::vector<int> counts(static_cast<std::size_t>(GLYPH_WIDTH * GLYPH_HEIGHT), 0);
  for (int sy = 0; sy < samples.height(); ++sy) {
    const uchar* line = samples.constScanLine(sy);
    for (int x = 0; x < GLYPH_WIDTH; ++x) {
      const int first = (x + MARGIN) * SAMPLES - shift;
      int lit = 0;
      for (int i = 0; i < SAMPLES; ++i) {
        lit += line[first + i] != 0 ? 1 : 0;
      }
      counts[static_cast<std::size_t>(sy / SAMPLES) * GLYPH_WIDTH + static_cast<std::size_t>(x)] += lit;
    }
  }
  return counts;
}

// How far the pixels are from being fully lit or fully dark: lower is crisper.
long blur(const std::vector<int>& counts) {
  long total = 0;
  for (int count : counts) {
    total += std::min(count, SAMPLES_PER_PIXEL - count);
  }
  return total;
}

GlyphBitmap threshold(const std::vector<int>& counts) {
  GlyphBitmap bitmap;
  for (int y = 0; y < GLYPH_HEIGHT; ++y) {
    for (int x = 0; x < GLYPH_WIDTH; ++x) {
      bitmap.set(x, y, counts[static_cast<std::size_t>(y) * GLYPH_WIDTH + static_cast<std::size_t>(x)] >= LIT_SAMPLES);
    }
  }
  return bitmap;
}

// Rasterises a shape given in pixel coordinates of the cell.
GlyphBitmap rasterise(const QPainterPath& pixel_path) {
  QTransform to_samples;
  to_samples.scale(SAMPLES, SAMPLES);
  to_samples.translate(MARGIN, 0);
  return threshold(coverage(sample_path(to_samples.map(pixel_path)), 0));
}

GlyphBitmap rasterise(const QPolygonF& polygon) {
  QPainterPath path;
  path.addPolygon(polygon);
  path.closeSubpath();
  return rasterise(path);
}

// A polygon that has an inscribed circle (centre `incentre`, radius `inradius`) drawn as a
// ring `stroke` pixels wide: shrinking it about the incentre moves every edge inwards by the
// same distance.
GlyphBitmap polygon_ring(const QPolygonF& outer, QPointF incentre, double inradius, double stroke) {
  const double factor = (inradius - stroke) / inradius;
  QPolygonF inner;
  for (const QPointF& vertex : outer) {
    inner << incentre + (vertex - incentre) * factor;
  }
  QPainterPath path;
  path.setFillRule(Qt::OddEvenFill);
  path.addPolygon(outer);
  path.closeSubpath();
  path.addPolygon(inner);
  path.closeSubpath();
  return rasterise(path);
}

void merge(GlyphBitmap& into, const GlyphBitmap& from) {
  for (int y = 0; y < GLYPH_HEIGHT; ++y) {
    for (int x = 0; x < GLYPH_WIDTH; ++x) {
      if (from.at(x, y)) into.set(x, y);
    }
  }
}

void fill_rect(GlyphBitmap& bitmap, int left, int top, int width, int height) {
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) {
      bitmap.set(x, y);
    }
  }
}

// The nearest whole number to `value` that has the same parity as `parity`.
int nearest_with_parity(double value, int parity) {
  const int down = static_cast<int>(std::floor(value));
  const int candidate = ((down - parity) % 2 == 0) ? down : down - 1;
  return (value - candidate <= candidate + 2 - value) ? candidate : candidate + 2;
}

// Where the geometric symbols sit for one font size.
struct ShapeFrame {
  int cap_height;
  int centre2;  // twice the vertical centre of the capitals, to keep to whole numbers
  // The box of the squares and triangles: about 60 % of the cap height, centred on the
  // capitals; odd widths centre exactly on the middle column.
  int box_height;
  int box_top;
  int box_width;
  int box_left;
};

ShapeFrame shape_frame(FontSize size) {
  ShapeFrame frame{};
  frame.cap_height = size.cap_last_row + 1 - size.cap_top_row;
  frame.centre2 = size.cap_top_row + size.cap_last_row + 1;
  frame.box_height = nearest_with_parity(frame.cap_height * 0.62, frame.centre2 % 2);
  frame.box_top = (frame.centre2 - frame.box_height) / 2;
  frame.box_width = nearest_with_parity(frame.box_height, 1);
  frame.box_left = (GLYPH_WIDTH - frame.box_width) / 2;
  return frame;
}

// Length of the first run of ink met from `start` walking in `step` (font units), in units.
double run_length(const QPainterPath& path, QPointF start, QPointF step) {
  const QRectF bounds = path.boundingRect().adjusted(-1, -1, 1, 1);
  QPointF point = start;
  while (bounds.contains(point) && !path.contains(point)) point += step;
  const QPointF first = point;
  while (bounds.contains(point) && path.contains(point)) point += step;
  return std::hypot(point.x() - first.x(), point.y() - first.y());
}

}  // namespace

bool is_drawn_shape(char32_t code_point) {
  switch (code_point) {
    case LEFT_ARROW:
    case UP_ARROW:
    case RIGHT_ARROW:
    case DOWN_ARROW:
    case DELTA:
    case FULL_BLOCK:
    case BLACK_SQUARE:
    case WHITE_SQUARE:
    case UP_TRIANGLE:
    case RIGHT_TRIANGLE:
    case DOWN_TRIANGLE:
    case LEFT_TRIANGLE:
    case WHITE_HEXAGON:
      return true;
    default:
      return false;
  }
}

GlyphRenderer::GlyphRenderer(const QRawFont& font, FontSize size) : font_(font), size_(size) {
  if (!font_.isValid()) {
    throw std::invalid_argument("the font could not be read");
  }
  for (char32_t code_point : glyph_code_points()) {
    if (code_point != 0 && !is_drawn_shape(code_point) && !font_.supportsCharacter(code_point)) {
      throw std::invalid_argument("the font has no glyph for " + code_point_name(code_point));
    }
  }
  // The capitals span exactly the rows given; the cap height is taken from "H" itself
  // (the font's cap height metric leaves out the overshoot of its flat tops).
  const auto h_glyph = font_.glyphIndexesForString(QStringLiteral("H"));
  const double cap_units = -font_.pathForGlyph(h_glyph.at(0)).boundingRect().top();
  scale_ = (size_.cap_last_row + 1 - size_.cap_top_row) / cap_units;

  // Stroke sizes of the design: the stem of "H" a quarter down from its top, and the foot
  // of "E" (the part of a descender that keeps its size when the rest is squeezed into the
  // rows under the baseline).
  const QPainterPath h_path = font_.pathForGlyph(h_glyph.at(0));
  const QRectF h_ink = h_path.boundingRect();
  stem_pixels_ = run_length(h_path, {h_ink.left(), h_ink.top() + h_ink.height() / 4.0}, {1.0, 0.0}) * scale_;
  const auto e_glyph = font_.glyphIndexesForString(QStringLiteral("E"));
  const QPainterPath e_path = font_.pathForGlyph(e_glyph.at(0));
  const QRectF e_ink = e_path.boundingRect();
  bar_pixels_ = run_length(e_path, {e_ink.left() + e_ink.width() * 0.75, e_ink.bottom()}, {0.0, -1.0}) * scale_;
  stem_width_ = std::max(1, static_cast<int>(std::lround(stem_pixels_)));
}

std::vector<Glyph> GlyphRenderer::render_all() const {
  std::vector<Glyph> glyphs;
  for (char32_t code_point : glyph_code_points()) {
    glyphs.push_back(render(code_point));
  }
  return glyphs;
}

Glyph GlyphRenderer::render(char32_t code_point) const {
  Glyph glyph;
  glyph.code_point = code_point;
  if (code_point == 0) {
    return glyph;
  }
  glyph.bitmap = is_drawn_shape(code_point) ? draw_shape(code_point) : render_outline(code_point);
  return glyph;
}

double GlyphRenderer::descender_depth(double below, double glyph_depth) const {
  // Only a few rows are left under the baseline. A glyph that reaches deeper keeps the last
  // bar's thickness at its bottom (the foot of "[", the tail of "g") and has the stretch
  // between the baseline and that bar squeezed, so no stroke thins out.
  const double room = GLYPH_HEIGHT - (size_.cap_last_row + 1);
  if (glyph_depth <= room) {
    return below;
  }
  const double kept = std::clamp(std::round(bar_pixels_), 1.0, room);
  const double squeezed = glyph_depth - kept;
  if (below <= squeezed) {
    return below * (room - kept) / squeezed;
  }
  return room - kept + (below - squeezed);
}

GlyphBitmap GlyphRenderer::render_outline(char32_t code_point) const {
  const auto indexes = font_.glyphIndexesForString(to_qstring(code_point));
  const QPainterPath outline = font_.pathForGlyph(indexes.at(0));
  const QRectF ink = outline.boundingRect();
  const double baseline = size_.cap_last_row + 1;

  // Font units to pixels: the ink centred in the cell (B612 Mono sets its punctuation to
  // the left of the advance), the baseline under the last capital row. The curves are
  // flattened in sample units, finely enough for the non-affine steps that follow.
  QTransform to_samples;
  to_samples.scale(SAMPLES, SAMPLES);
  to_samples.translate(MARGIN + CELL_CENTRE_X, baseline);
  to_samples.scale(scale_, scale_);
  to_samples.translate(-ink.center().x(), 0.0);
  std::vector<QPolygonF> contours;
  QPainterPath shape;
  shape.setFillRule(Qt::WindingFill);
  const QTransform to_pixels =
      QTransform::fromScale(1.0 / SAMPLES, 1.0 / SAMPLES) * QTransform::fromTranslate(-MARGIN, 0.0);
  for (const QPolygonF& flattened : outline.toSubpathPolygons(to_samples)) {
    contours.push_back(to_pixels.map(flattened));
    shape.addPolygon(contours.back());
    shape.closeSubpath();
  }

  // Straight stems and bars onto whole pixels; the cap line and the baseline stay put.
  // Everything under the baseline is squeezed into the rows left there instead.
  const AxisMap x_map = fit_stems(contours, shape, Axis::X, 1.0, stem_pixels_);
  const AxisMap y_map =
      fit_stems(contours, shape, Axis::Y, 1.0, bar_pixels_, {static_cast<double>(size_.cap_top_row), baseline});
  const double depth = ink.bottom() * scale_;
  QPainterPath fitted;
  fitted.setFillRule(Qt::WindingFill);
  for (const QPolygonF& contour : contours) {
    QPolygonF samples_polygon;
    for (const QPointF& point : contour) {
      const double y = point.y() > baseline ? baseline + descender_depth(point.y() - baseline, depth)
                                            : std::min(y_map.map(point.y()), baseline);
      samples_polygon << QPointF((x_map.map(point.x()) + MARGIN) * SAMPLES, y * SAMPLES);
    }
    fitted.addPolygon(samples_polygon);
    fitted.closeSubpath();
  }
  const QImage samples = sample_path(fitted);
  if (!x_map.empty()) {
    return threshold(coverage(samples, 0));
  }

  // Without straight stems (round or slanted glyphs) the glyph may move by up to half a
  // pixel to where its strokes fall most squarely on whole pixels (ties: the smallest move,
  // left first).
  std::vector<int> best = coverage(samples, 0);
  long best_blur = blur(best);
  for (int distance = 1; distance <= SAMPLES / 2; ++distance) {
    for (int shift : {-distance, distance}) {
      std::vector<int> counts = coverage(samples, shift);
      const long candidate = blur(counts);
      if (candidate < best_blur) {
        best_blur = candidate;
        best = std::move(counts);
      }
    }
  }
  return threshold(best);
}

GlyphBitmap GlyphRenderer::draw_shape(char32_t code_point) const {
  GlyphBitmap bitmap;
  const int stroke = stem_width_;
  const ShapeFrame frame = shape_frame(size_);
  const int cap_height = frame.cap_height;
  const int centre2 = frame.centre2;
  const int box_left = frame.box_left;
  const int box_top = frame.box_top;
  const int box_width = frame.box_width;
  const int box_height = frame.box_height;
  const double baseline = size_.cap_last_row + 1;
  const double left = box_left;
  const double right = box_left + box_width;
  const double top = box_top;
  const double bottom = box_top + box_height;
  const double mid_x = CELL_CENTRE_X;
  const double mid_y = centre2 / 2.0;

  switch (code_point) {
    case FULL_BLOCK:
      fill_rect(bitmap, 0, 0, GLYPH_WIDTH, GLYPH_HEIGHT);
      return bitmap;
    case BLACK_SQUARE:
      fill_rect(bitmap, box_left, box_top, box_width, box_height);
      return bitmap;
    case WHITE_SQUARE:
      fill_rect(bitmap, box_left, box_top, box_width, box_height);
      for (int y = box_top + stroke; y < box_top + box_height - stroke; ++y) {
        for (int x = box_left + stroke; x < box_left + box_width - stroke; ++x) {
          bitmap.set(x, y, false);
        }
      }
      return bitmap;
    case UP_TRIANGLE:
      return rasterise(QPolygonF({{left, bottom}, {right, bottom}, {mid_x, top}}));
    case DOWN_TRIANGLE:
      return rasterise(QPolygonF({{left, top}, {right, top}, {mid_x, bottom}}));
    case RIGHT_TRIANGLE:
      return rasterise(QPolygonF({{left, top}, {left, bottom}, {right, mid_y}}));
    case LEFT_TRIANGLE:
      return rasterise(QPolygonF({{right, top}, {right, bottom}, {left, mid_y}}));
    case DELTA: {
      // An outlined triangle standing on the baseline, about as wide as a capital; its tip
      // starts a pixel above the cap line so that the first lit row is the cap line.
      const double width = nearest_with_parity(cap_height * 0.72, 1);
      const double height = cap_height + 1.0;
      const double side = std::hypot(width / 2.0, height);
      const double inradius = width * height / (width + 2.0 * side);
      return polygon_ring(
          QPolygonF({{mid_x - width / 2.0, baseline}, {mid_x + width / 2.0, baseline}, {mid_x, baseline - height}}),
          {mid_x, baseline - inradius}, inradius, stroke);
    }
    case WHITE_HEXAGON: {
      // Regular, pointed top and bottom, upright sides, centred on the capitals.
      const double width = nearest_with_parity(cap_height * 0.8 * std::sqrt(3.0) / 2.0, 1);
      const double apothem = width / 2.0;
      const double radius = apothem * 2.0 / std::sqrt(3.0);
      QPolygonF hexagon;
      for (int corner = 0; corner < 6; ++corner) {
        const double angle = std::numbers::pi / 3.0 * corner;
        hexagon << QPointF(mid_x + radius * std::sin(angle), mid_y - radius * std::cos(angle));
      }
      return polygon_ring(hexagon, {mid_x, mid_y}, apothem, stroke);
    }
    case LEFT_ARROW:
    case RIGHT_ARROW:
    case UP_ARROW:
    case DOWN_ARROW:
      return draw_arrow(code_point);
    default:
      throw std::invalid_argument("no shape for " + code_point_name(code_point));
  }
}

GlyphBitmap GlyphRenderer::draw_arrow(char32_t code_point) const {
  // A shaft of the stem's width ending in a solid triangular head. Horizontal arrows are
  // about 80 % of the cap height long, vertical ones as tall as a capital.
  const int stroke = stem_width_;
  const ShapeFrame frame = shape_frame(size_);
  const double head_across = nearest_with_parity(frame.box_height * 0.7, stroke % 2);
  const double head_length = std::round(head_across * 0.6);
  const bool horizontal = code_point == LEFT_ARROW || code_point == RIGHT_ARROW;
  const bool backwards = code_point == LEFT_ARROW || code_point == UP_ARROW;

  // Along: the arrow's axis from tail to tip; across: the centre line of the shaft, placed
  // so that the shaft covers whole pixels.
  double start = 0.0;
  double end = 0.0;
  double centre = 0.0;
  if (horizontal) {
    const double length = nearest_with_parity(frame.cap_height * 0.8, 1);
    start = (GLYPH_WIDTH - length) / 2.0;
    end = start + length;
    centre = nearest_with_parity(frame.centre2, stroke % 2) / 2.0;
  } else {
    start = size_.cap_top_row;
    end = size_.cap_last_row + 1;
    centre = nearest_with_parity(GLYPH_WIDTH, stroke % 2) / 2.0;
  }
  // Points are given as (along, across), along growing towards the tip; `backwards` mirrors
  // them for the arrows that point left or up.
  auto point = [&](double along, double across) {
    const double a = backwards ? start + end - along : along;
    return horizontal ? QPointF(a, across) : QPointF(across, a);
  };
  const double head_base = end - head_length;
  GlyphBitmap bitmap =
      rasterise(QPolygonF({point(start, centre - stroke / 2.0), point(head_base + 1.0, centre - stroke / 2.0),
                           point(head_base + 1.0, centre + stroke / 2.0), point(start, centre + stroke / 2.0)}));
  merge(bitmap, rasterise(QPolygonF({point(head_base, centre - head_across / 2.0), point(end, centre),
                                     point(head_base, centre + head_across / 2.0)})));
  return bitmap;
}

}  // namespace larkspan::fontgen
