#pragma once

// A small grid fitter for unhinted outlines: finds the straight stems (vertical strokes) and
// bars (horizontal strokes) of a glyph and builds, per axis, a piecewise-linear map that
// puts both edges of every stem on whole pixels with a whole-pixel width. Without it, a
// 2.4-pixel stem comes out 2 or 3 pixels wide depending on where it happens to fall, and
// the two stems of an "H" can differ.

#include <QPainterPath>
#include <QPolygonF>

#include <utility>
#include <vector>

namespace larkspan::fontgen {

enum class Axis { X, Y };

// Maps one coordinate: linear between anchors, shifted like the nearest anchor outside them.
class AxisMap {
 public:
  AxisMap() = default;
  // `anchors` are (old, new) pairs; conflicting ones (not increasing in both) are dropped.
  explicit AxisMap(std::vector<std::pair<double, double>> anchors);

  double map(double value) const;
  bool empty() const { return anchors_.empty(); }

 private:
  std::vector<std::pair<double, double>> anchors_;
};

// Anchors that snap the stems of `shape` (given as flattened contours in pixel coordinates)
// across `axis`: a stem is a pair of straight edges at least `min_length` long, facing each
// other over ink, at most 1.8 standard widths apart. A stem within 0.6 pixel of
// `standard_width` gets that width rounded, so the weight is the same in every glyph; others
// keep their own width rounded. Along X the stems are vertical strokes, along Y horizontal
// bars. `fixed` anchors (such as the baseline) are added unchanged.
AxisMap fit_stems(const std::vector<QPolygonF>& contours, const QPainterPath& shape, Axis axis, double min_length,
                  double standard_width, const std::vector<double>& fixed = {});

}  // namespace larkspan::fontgen
