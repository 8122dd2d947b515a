/*
 * Pulls the straight strokes of a flattened outline onto the pixel grid, one axis at a time.
 * `fit_stems` gathers candidate edges through `straight_edges`, pairs those that enclose ink, and
 * turns each pair into two (old, new) anchors. `AxisMap` then sorts the anchors, drops conflicts
 * and interpolates between what is left. The contours and the shape must describe the same outline
 * in the same pixel coordinates, because edges are read from the first and ink is probed in the
 * second.
 */
#include "stem_snap.h"

#include <algorithm>
#include <cmath>

namespace larkspan::fontgen {

namespace {

// A straight outline edge across the snapped axis: `position` on that axis, `from`/`to` its
// extent along the other one, `ink_after` true when the ink lies on the greater side.
struct Edge {
  double position;
  double from;
  double to;
  bool ink_after;
};

constexpr double STRAIGHTNESS = 0.08;  // largest drift across the axis per unit along it
constexpr double PROBE = 0.2;          // pixels beside an edge where the ink is looked for
constexpr double MAX_STEM_FACTOR = 1.8;
constexpr double STANDARD_TOLERANCE = 0.6;

// `along` and `across` read a point's coordinates relative to the axis being snapped.
double across(const QPointF& point, Axis axis) { return axis == Axis::X ? point.x() : point.y(); }
double along(const QPointF& point, Axis axis) { return axis == Axis::X ? point.y() : point.x(); }

QPointF make_point(double across_value, double along_value, Axis axis) {
  return axis == Axis::X ? QPointF(across_value, along_value) : QPointF(along_value, across_value);
}

std::vector<Edge> straight_edges(const std::vector<QPolygonF>& contours, const QPainterPath& shape, Axis axis,
                                 double min_length) {
  std::vector<Edge> edges;
  for (const QPolygonF& contour : contours) {
    // Only neighbouring points are joined, so the closing side counts only if the contour repeats
    // its first point at the end.
    for (qsizetype i = 0; i + 1 < contour.size(); ++i) {
      const QPointF& p = contour[i];
      const QPointF& q = contour[i + 1];
      const double length = std::abs(along(q, axis) - along(p, axis));
      const double drift = std::abs(across(q, axis) - across(p, axis));
      // A 10-pixel edge may drift at most 0.8 pixel; slanted strokes and short pieces of curves
      // drop out here.
      if (length < min_length || drift > STRAIGHTNESS * length) {
        continue;
      }
      const double position = (across(p, axis) + across(q, axis)) / 2.0;
      const double middle = (along(p, axis) + along(q, axis)) / 2.0;
      const bool ink_before = shape.contains(make_point(position - PROBE, middle, axis));
      const bool ink_after = shape.contains(make_point(position + PROBE, middle, axis));
      if (ink_before == ink_after) {
        continue;  // not an outer edge of a stroke
      }
      edges.push_back(
          {position, std::min(along(p, axis), along(q, axis)), std::max(along(p, axis), along(q, axis)), ink_after});
    }
  }
  return edges;
}

}  // namespace

AxisMap::AxisMap(std::vector<std::pair<double, double>> anchors) {
  std::sort(anchors.begin(), anchors.end());
  // Both coordinates must grow strictly, or `map` could fold the outline or divide by zero. The
  // smaller old position wins: after (28.9, 29), an anchor (29, 29) is dropped.
  for (const auto& anchor : anchors) {
    if (anchors_.empty() || (anchor.first > anchors_.back().first + 1e-6 && anchor.second > anchors_.back().second)) {
      anchors_.push_back(anchor);
    }
  }
}

double AxisMap::map(double value) const {
  if (anchors_.empty()) {
    return value;
  }
  if (value <= anchors_.front().first) {
    return value + anchors_.front().second - anchors_.front().first;
  }
  if (value >= anchors_.back().first) {
    return value + anchors_.back().second - anchors_.back().first;
  }
  // The early returns leave only values strictly between the outer anchors, so `upper` is neither
  // the first anchor nor the end and `upper - 1` is valid. With anchors (2, 2) and (4, 5), 3 maps
  // to 3.5.
  const auto upper =
      std::upper_bound(anchors_.begin(), anchors_.end(), value,
                       [](double v, const std::pair<double, double>& anchor) { return v < anchor.first; });
  const auto lower = upper - 1;
  const double t = (value - lower->first) / (upper->first - lower->first);
  return lower->second + t * (upper->second - lower->second);
}

AxisMap fit_stems(const std::vector<QPolygonF>& contours, const QPainterPath& shape, Axis axis, double min_length,
                  double standard_width, const std::vector<double>& fixed) {
  const double max_width = MAX_STEM_FACTOR * standard_width;
  const std::vector<Edge> edges = straight_edges(contours, shape, axis, min_length);
  std::vector<std::pair<double, double>> anchors;
  anchors.reserve(fixed.size());
  for (double position : fixed) {
    anchors.emplace_back(position, position);
  }
  for (const Edge& near : edges) {
    if (!near.ink_after) {
      continue;
    }
    // The closest facing edge beyond it that overlaps it closes the stem.
    const Edge* far = nullptr;
    // Several near edges may share one far edge; the repeated anchors are thinned out by
    // `AxisMap`.
    for (const Edge& candidate : edges) {
      const double width = candidate.position - near.position;
      const bool overlaps = candidate.from < near.to && near.from < candidate.to;
      if (!candidate.ink_after && overlaps && width > PROBE && width <= max_width &&
          (far == nullptr || candidate.position < far->position)) {
        far = &candidate;
      }
    }
    // An unpaired edge adds no anchor. With no pairs and no `fixed` positions the map stays empty,
    // which `render_outline` takes as its cue to try sideways shifts.
    if (far == nullptr) {
      continue;
    }
    const double width = far->position - near.position;
    const bool standard = std::abs(width - standard_width) <= STANDARD_TOLERANCE;
    // With a standard width of 2.4, a stem of 2.9 becomes 2 pixels wide, while one of 3.1 is
    // outside the tolerance and becomes 3. The lower limit keeps thin strokes from collapsing to
    // nothing.
    const double snapped_width = std::max(1.0, std::round(standard ? standard_width : width));
    const double centre = (near.position + far->position) / 2.0;
    // Rounding one edge and adding the whole width puts both on the grid: edges at 5.2 and 7.6
    // with width 2 go to 5 and 7.
    const double snapped_near = std::round(centre - snapped_width / 2.0);
    anchors.emplace_back(near.position, snapped_near);
    anchors.emplace_back(far->position, snapped_near + snapped_width);
  }
  return AxisMap(std::move(anchors));
}

}  // namespace larkspan::fontgen
