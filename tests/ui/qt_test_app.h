#pragma once

#include <QApplication>
#include <QByteArray>

namespace larkspan::testing {

// The one QApplication of a test or benchmark binary, created on first use; offscreen unless the
// environment chooses a platform.
inline QApplication& qt_test_app() {
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
#if defined(_WIN32)
    // On Windows the offscreen platform reads fonts with FreeType from Qt's own lib/fonts folder,
    // which Qt does not ship: without fonts every glyph is a box one em wide, and the window's
    // texts measure twice their width. The system's fonts folder holds what the windows
    // platform would use.
    if (qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR") && !qEnvironmentVariableIsEmpty("WINDIR")) {
      qputenv("QT_QPA_FONTDIR", qgetenv("WINDIR") + QByteArray("\\Fonts"));
    }
#endif
    static int argc = 1;
    static char name[] = "larkspan-test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace larkspan::testing
