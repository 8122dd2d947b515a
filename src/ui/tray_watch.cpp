/*
 * A repeating timer polls for the tray while a single-shot one, on running out, merely stretches
 * the polling interval.
 */
#include "ui/tray_watch.h"

#include <utility>

namespace larkspan {

TrayWatch::TrayWatch(std::function<bool()> available, Timing timing, QObject* parent)
    : QObject(parent), available_(std::move(available)), timing_(timing) {
  connect(&ticks_, &QTimer::timeout, this, &TrayWatch::tick);
  patience_.setSingleShot(true);
  connect(&patience_, &QTimer::timeout, this, [this] {
    ticks_.setInterval(timing_.slow_ms);
    emit patience_ended();
  });
}

void TrayWatch::start() {
  if (watching()) return;
  ticks_.start(timing_.fast_ms);
  patience_.start(timing_.patience_ms);
}

void TrayWatch::stop() {
  ticks_.stop();
  patience_.stop();
}

void TrayWatch::tick() {
  if (!available_()) return;
  // Stopped before the signal, so a slot may call start() again and keep its new watch.
  stop();
  emit appeared();
}

}  // namespace larkspan
