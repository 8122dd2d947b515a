// Writing the virtual display's picture to a PNG file: kept apart from the decoder and the
// drawing so that they build without Qt.
#include <QImage>
#include <QString>

#include "support/virtual_display.h"

namespace larkspan::testing {

bool VirtualDisplay::save_png(const std::string& path, int scale) const {
  const VirtualPicture picture = render(scale);
  QImage image(picture.width, picture.height, QImage::Format_RGB32);
  for (int y = 0; y < picture.height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < picture.width; ++x) line[x] = 0xFF000000U | picture.at(x, y);
  }
  return image.save(QString::fromStdString(path), "PNG");
}

}  // namespace larkspan::testing
