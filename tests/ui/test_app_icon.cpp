#include "ui/app_icon.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include "qt_test_app.h"

namespace larkspan {
namespace {

// The icon's PNGs are compiled into the program; a size missing from the resources would
// leave the window with the platform's blank icon at that size.
TEST(AppIconTest, EverySizeComesFromTheProgramsResources) {
  testing::qt_test_app();
  const QIcon icon = app_icon();
  ASSERT_FALSE(icon.isNull());
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    const QImage image(QStringLiteral(":/icons/larkspan-%1.png").arg(size));
    ASSERT_FALSE(image.isNull()) << size;
    EXPECT_EQ(image.size(), QSize(size, size));
    EXPECT_EQ(icon.pixmap(QSize(size, size)).size(), QSize(size, size)) << size;
    // Drawn, not empty: the middle of the screen area is opaque.
    EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 4)), 255) << size;
  }
}

}  // namespace
}  // namespace larkspan
