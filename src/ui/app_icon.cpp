/*
 * Collects seven square PNG resources, 16 to 256 pixels, into one multi-size icon.
 */
#include "ui/app_icon.h"

#include <QString>

namespace larkspan {

QIcon app_icon() {
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/icons/larkspan-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace larkspan
