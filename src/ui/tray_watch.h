#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

namespace larkspan {

// Watches for the desktop's tray to appear, for a window that started without one: at login
// the tray often comes a few seconds after the programs started with it, and Qt tells no one
// when it does. It asks `available` every `fast_ms` for the first `patience_ms`, then every
// `slow_ms` (a question to the desktop's tray host: cheap at that rate), until the tray is
// there.
class TrayWatch final : public QObject {
  Q_OBJECT

 public:
  struct Timing {
    int fast_ms = 500;
    int patience_ms = 10000;
    int slow_ms = 30000;
  };

  TrayWatch(std::function<bool()> available, Timing timing, QObject* parent);

  // Starts watching, unless it already does; stop() ends it.
  void start();
  void stop();
  bool watching() const { return ticks_.isActive(); }
  // Still within the first patience_ms of the watch.
  bool patient() const { return patience_.isActive(); }
  bool ask() const { return available_(); }

 signals:
  // The tray is there; the watch has ended.
  void appeared();
  // patience_ms have passed without a tray; the watch goes on at the slow rate.
  void patience_ended();

 private:
  void tick();

  const std::function<bool()> available_;
  const Timing timing_;
  QTimer ticks_;
  QTimer patience_;
};

}  // namespace larkspan
