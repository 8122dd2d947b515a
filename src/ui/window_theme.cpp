/*
 * Builds the window's fonts by family name, each builder first making sure that the substitutes
 * for missing families are registered with Qt, so that it does not matter which font is asked for
 * first.
 */
#include "ui/window_theme.h"

#include <QString>
#include <QStringList>
#include <mutex>

namespace larkspan {

namespace {

void install_font_substitutes() {
  static std::once_flag once;
  std::call_once(once, [] {
    QFont::insertSubstitutions(
        QStringLiteral("Helvetica"),
        {QStringLiteral("Helvetica Neue"), QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
         QStringLiteral("DejaVu Sans"), QStringLiteral("Nimbus Sans")});
    const QStringList mono{QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                           QStringLiteral("Courier New")};
    // Consolas tries Menlo first and Menlo tries Monaco. After that both go through the same three
    // families.
    QFont::insertSubstitutions(QStringLiteral("Consolas"), QStringList{QStringLiteral("Menlo")} + mono);
    QFont::insertSubstitutions(QStringLiteral("Menlo"), QStringList{QStringLiteral("Monaco")} + mono);
  });
}

}  // namespace

QFont window_font(int point_size, bool bold) {
  install_font_substitutes();
  QFont font(QStringLiteral("Helvetica"));
  // The hint guides Qt's choice when neither the family nor a substitute is found.
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(point_size);
  font.setBold(bold);
  return font;
}

QFont log_view_font() {
  install_font_substitutes();
  QFont font(QString::fromLatin1(theme::LOG_FONT_FAMILY));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPointSize(theme::LOG_FONT_POINT_SIZE);
  return font;
}

}  // namespace larkspan
