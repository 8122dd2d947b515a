#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <vector>

class QPainter;
class QPaintDevice;

namespace larkspan {

// A rectangle in canvas pixels, y growing downwards; its edges belong to it.
struct CanvasRect {
  int x1 = 0;
  int y1 = 0;
  int x2 = 0;
  int y2 = 0;

  bool contains(int x, int y) const { return x1 <= x && x <= x2 && y1 <= y && y <= y2; }
  int width() const { return x2 - x1; }
  int height() const { return y2 - y1; }
  friend bool operator==(const CanvasRect&, const CanvasRect&) = default;
};

// A color given as "#RRGGBB".
inline QColor named_color(const char* hex) { return QColor(QString::fromLatin1(hex)); }

// Which point of a text's box is placed at the given position.
enum class TextAnchor { West, East, Center, NorthWest };

// One drawn item: a rectangle, an ellipse, a line, a single-line text or a picture.
struct CanvasItem {
  enum class Kind { Rectangle, Ellipse, Line, Text, Image };
  Kind kind = Kind::Rectangle;
  // The rectangle (an ellipse's too), the line's end points, the text's box (width by ascent
  // plus descent), or where the picture is scaled to.
  CanvasRect bounds;
  // Fill of a rectangle or an ellipse; invalid for none.
  QColor fill;
  // Outline of a rectangle or an ellipse, color of a line or of a text.
  QColor color;
  QString text;
  QFont font;
  int baseline = 0;
  QImage image;
};

// The window's drawing, kept as a list of items: each redraw clears it and adds everything
// again; painting replays it in order, so later items cover earlier ones.
class Canvas {
 public:
  // Texts are measured for `device`, the surface they are painted on.
  explicit Canvas(const QPaintDevice* device) : device_(device) {}

  void clear() { items_.clear(); }
  // Filled (unless `fill` is invalid) and outlined 1 pixel, edges included.
  void rectangle(const CanvasRect& bounds, const QColor& fill, const QColor& outline);
  // Filled and outlined 1 pixel, inside `bounds`, smoothed.
  void ellipse(const CanvasRect& bounds, const QColor& fill, const QColor& outline);
  void line(int x1, int y1, int x2, int y2, const QColor& color);
  // Places the text by its anchor at (x, y); returns its box.
  CanvasRect text(int x, int y, TextAnchor anchor, const QString& text, const QFont& font, const QColor& color);
  // The picture scaled to fill `bounds` (its width by its height), smoothed.
  void image(const CanvasRect& bounds, const QImage& image);

  const std::vector<CanvasItem>& items() const { return items_; }
  // The last text item with exactly this text, or nullptr.
  const CanvasItem* find_text(const QString& text) const;
  void paint(QPainter& painter) const;

 private:
  // Adds a filled and outlined item of `kind` (a rectangle or an ellipse).
  void shape(CanvasItem::Kind kind, const CanvasRect& bounds, const QColor& fill, const QColor& outline);

  const QPaintDevice* device_;
  std::vector<CanvasItem> items_;
};

}  // namespace larkspan
