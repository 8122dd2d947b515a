/*
 * Changes a light and its reason together under one mutex, so the copy a snapshot returns never
 * pairs a new light with an old reason.
 */
#include "core/status_lights.h"

#include <utility>

namespace larkspan {

void StatusBoard::set_unit(UnitLight light, std::string reason) {
  std::lock_guard guard(mutex_);
  lights_.unit = light;
  lights_.unit_reason = std::move(reason);
}

void StatusBoard::set_simulator(SimulatorLight light, std::string reason) {
  std::lock_guard guard(mutex_);
  lights_.simulator = light;
  lights_.simulator_reason = std::move(reason);
}

StatusLights StatusBoard::snapshot() const {
  std::lock_guard guard(mutex_);
  return lights_;
}

}  // namespace larkspan
