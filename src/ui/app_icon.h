#pragma once

#include <QIcon>

namespace larkspan {

// Larkspan's icon in every size it ships (assets/icons), from the program's resources; the
// entry point gives it to QApplication::setWindowIcon so every window shows it.
QIcon app_icon();

}  // namespace larkspan
