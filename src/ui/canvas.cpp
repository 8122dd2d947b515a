/*
 * Records drawing calls as a list of items and replays them through a QPainter. The adding methods
 * only append to the shared list, so nothing reaches the surface until painting. Texts are
 * measured and anchored when they are added, which lets painting use the stored left edge and
 * baseline as they are, and lets the caller have the text's box at once.
 */
#include "ui/canvas.h"

#include <QFontMetrics>
#include <QPainter>

namespace larkspan {

void Canvas::rectangle(const CanvasRect& bounds, const QColor& fill, const QColor& outline) {
  shape(CanvasItem::Kind::Rectangle, bounds, fill, outline);
}

void Canvas::ellipse(const CanvasRect& bounds, const QColor& fill, const QColor& outline) {
  shape(CanvasItem::Kind::Ellipse, bounds, fill, outline);
}

void Canvas::shape(CanvasItem::Kind kind, const CanvasRect& bounds, const QColor& fill, const QColor& outline) {
  CanvasItem item;
  item.kind = kind;
  item.bounds = bounds;
  item.fill = fill;
  item.color = outline;
  items_.push_back(std::move(item));
}

void Canvas::line(int x1, int y1, int x2, int y2, const QColor& color) {
  CanvasItem item;
  item.kind = CanvasItem::Kind::Line;
  // The end points go in unsorted, so a line drawn leftwards or upwards has a negative width or
  // height here.
  item.bounds = CanvasRect{x1, y1, x2, y2};
  item.color = color;
  items_.push_back(std::move(item));
}

CanvasRect Canvas::text(int x, int y, TextAnchor anchor, const QString& text, const QFont& font, const QColor& color) {
  const QFontMetrics metrics(font, device_);
  const int width = metrics.horizontalAdvance(text);
  const int height = metrics.ascent() + metrics.descent();
  int left = x;
  int top = y;
  // The anchor is turned into the box's top left corner. With a width of 40 and a height of 15,
  // East at (100, 50) gives left 60 and top 43, as half of 15 rounds down to 7; NorthWest keeps
  // (100, 50).
  switch (anchor) {
    case TextAnchor::West:
      top = y - height / 2;
      break;
    case TextAnchor::East:
      left = x - width;
      top = y - height / 2;
      break;
    case TextAnchor::Center:
      left = x - width / 2;
      top = y - height / 2;
      break;
    case TextAnchor::NorthWest:
      break;
  }
  CanvasItem item;
  item.kind = CanvasItem::Kind::Text;
  item.bounds = CanvasRect{left, top, left + width, top + height};
  item.color = color;
  item.text = text;
  item.font = font;
  // Painting places text by its baseline, which lies one ascent below the top of the box.
  item.baseline = top + metrics.ascent();
  items_.push_back(item);
  return item.bounds;
}

void Canvas::image(const CanvasRect& bounds, const QImage& image) {
  CanvasItem item;
  item.kind = CanvasItem::Kind::Image;
  item.bounds = bounds;
  item.image = image;
  items_.push_back(std::move(item));
}

const CanvasItem* Canvas::find_text(const QString& text) const {
  // Searching from the end finds the text painted last. The pointer refers into the list, so it
  // holds only until an item is added or the list is cleared.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (it->kind == CanvasItem::Kind::Text && it->text == text) return &*it;
  }
  return nullptr;
}

void Canvas::paint(QPainter& painter) const {
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (const CanvasItem& item : items_) {
    const CanvasRect& b = item.bounds;
    switch (item.kind) {
      case CanvasItem::Kind::Rectangle:
        // The edges belong to the bounds, so x from 10 to 19 has width 9 but fills 10 pixels. The
        // outline below takes the plain width, because drawRect with a 1 pixel pen already covers
        // one pixel more.
        if (item.fill.isValid()) painter.fillRect(QRect(b.x1, b.y1, b.width() + 1, b.height() + 1), item.fill);
        painter.setPen(QPen(item.color, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(b.x1, b.y1, b.width(), b.height()));
        break;
      case CanvasItem::Kind::Ellipse:
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(item.color, 1));
        // The painter keeps its brush between items, so an ellipse without a fill has to set an
        // empty one.
        painter.setBrush(item.fill.isValid() ? QBrush(item.fill) : QBrush(Qt::NoBrush));
        painter.drawEllipse(QRect(b.x1, b.y1, b.width(), b.height()));
        // Smoothing is switched off again so that the rectangles and lines that follow keep sharp
        // edges.
        painter.setRenderHint(QPainter::Antialiasing, false);
        break;
      case CanvasItem::Kind::Line:
        painter.setPen(QPen(item.color, 1));
        painter.drawLine(b.x1, b.y1, b.x2, b.y2);
        break;
      case CanvasItem::Kind::Text:
        painter.setFont(item.font);
        painter.setPen(item.color);
        painter.drawText(QPoint(b.x1, item.baseline), item.text);
        break;
      case CanvasItem::Kind::Image:
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRect(b.x1, b.y1, b.width(), b.height()), item.image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        break;
    }
  }
}

}  // namespace larkspan
