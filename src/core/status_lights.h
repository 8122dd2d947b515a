#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace larkspan {

// The two small lights beside the window's title: where the unit and the link to the simulator
// stand, each with the reason the window shows as its tooltip. Released: the bridge has let go of
// the unit it ran; Off: no link runs (none started yet, or it was stopped).
enum class UnitLight : std::uint8_t { Absent, NoPermission, Running, Released };
enum class SimulatorLight : std::uint8_t { Connecting, Connected, Lost, Off };

struct StatusLights {
  UnitLight unit = UnitLight::Absent;
  std::string unit_reason = "looking for the CDU";
  SimulatorLight simulator = SimulatorLight::Off;
  std::string simulator_reason = "not started";

  bool operator==(const StatusLights&) const = default;
};

// The lights as the bridge's threads set them and the window reads them.
class StatusBoard {
 public:
  void set_unit(UnitLight light, std::string reason);
  void set_simulator(SimulatorLight light, std::string reason);
  StatusLights snapshot() const;

 private:
  mutable std::mutex mutex_;
  StatusLights lights_;
};

}  // namespace larkspan
