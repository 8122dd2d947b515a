#include "ui/session_end.h"

#if defined(_WIN32)
#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>

#include "core/shutdown_registry.h"

namespace larkspan {

namespace {

class SessionEndFilter final : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/) override {
    if (type != "windows_generic_MSG" || message == nullptr) return false;
    const auto* msg = static_cast<const MSG*>(message);
    // wParam TRUE: the session ends now (FALSE: a WM_QUERYENDSESSION was answered "no").
    if (msg->message == WM_ENDSESSION && msg->wParam != FALSE) {
      request_shutdown_from_signal();
      wait_until_no_bridge_enrolled(TERMINATION_WAIT_SECONDS);
    }
    return false;  // Qt handles the message as well
  }
};

}  // namespace

void install_session_end_handler() {
  static SessionEndFilter filter;
  QCoreApplication::instance()->installNativeEventFilter(&filter);
}

}  // namespace larkspan

#else

namespace larkspan {

void install_session_end_handler() {}

}  // namespace larkspan

#endif
