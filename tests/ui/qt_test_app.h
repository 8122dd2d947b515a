#pragma once

#include <QApplication>
#include <QByteArray>

namespace larkspan::testing {

// The one QApplication of a test or benchmark binary, created on first use; offscreen unless the
// environment chooses a platform.
inline QApplication& qt_test_app() {
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    static int argc = 1;
    static char name[] = "larkspan-test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace larkspan::testing
