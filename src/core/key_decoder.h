#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "core/bridge_ports.h"
#include "core/runtime_config.h"

namespace larkspan {

// A key of the unit: (byte index, bit index) in the input report, bit 0 least significant.
using BitPos = std::pair<int, int>;

inline constexpr int BYTE_LIMIT = 17;
inline constexpr int STABLE_FRAMES = 2;
inline constexpr double RISING_COOLDOWN = 0.1;
inline constexpr double PFP_BRT_HOLD_DELAY = 0.5;
inline constexpr double PFP_BRT_FULL_RANGE_SECONDS = 2.6;
inline constexpr double PFP_BRT_REPEAT_INTERVAL = PFP_BRT_FULL_RANGE_SECONDS / 23.0;

// PSX key code of a key name ("A" 10, "CLR" 39, ...); nullopt for names without one.
std::optional<int> psx_code_for_name(std::string_view upper_name);

// The built-in key map: bit position -> key name (71 entries). Logs its debug line.
std::map<BitPos, std::string> load_map();

// The tables prepared once from the map at start-up.
struct KeyMap {
  std::map<BitPos, std::string> mapping;
  std::set<BitPos> lsk_bps;
  std::map<BitPos, int> bp_to_code;
  std::set<BitPos> mapped_bps;
};
// Builds the LSK set and the code table from a map, logging the two "[MAP]" debug lines.
KeyMap prepare_key_map(std::map<BitPos, std::string> mapping);

// The mapped positions whose byte lies below 17 and below the report's length and whose bit is 1.
std::set<BitPos> pressed_from_mapping(std::span<const std::uint8_t> frame, const std::set<BitPos>& mapped_bps);

// Turns the unit's input reports (report id 1) into PSX key codes and brightness steps.
// State lives across reports for the whole bridge loop; bridge thread only.
class KeyDecoder {
 public:
  explicit KeyDecoder(const KeyMap& map);
  // One report read at monotonic time `now` (seconds).
  void decode(std::span<const std::uint8_t> report, double now, BrightnessControl& lights, KeyEventSink& link,
              const RuntimeConfig& runtime);

 private:
  // Implementation state is private to the decoder.
  struct State;
  const KeyMap& map_;
  std::shared_ptr<State> state_;
};

}  // namespace larkspan
