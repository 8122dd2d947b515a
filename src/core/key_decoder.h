#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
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
// More keys down in one report than a person presses at once: a glitch or a failing unit, not
// keys.
inline constexpr int MAX_KEYS_AT_ONCE = 4;
// The PSX key codes of CLR and ATC, the two keys whose release the simulator is told of.
inline constexpr int PSX_KEY_CLR = 39;
inline constexpr int PSX_KEY_ATC = 60;
// Codes whose release is sent as -1: CLR and ATC.
inline constexpr std::array<int, 2> NEED_RELEASE{PSX_KEY_CLR, PSX_KEY_ATC};
// Sent in place of the ATC key while the ALTN mode is in force: FMC COMM, then LSK L2.
inline constexpr std::array<int, 2> CDU_ATC_ALTN_SEQUENCE{65, 42};

// The unit's keys as "byte,bit" text keys with their names.
extern const std::array<std::pair<std::string_view, std::string_view>, 71> BUILTIN_MAP;
// Key name -> PSX key code; several codes have more than one name.
extern const std::array<std::pair<std::string_view, int>, 74> PSX_NAME_TO_CODE;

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

// Key sets as bitmasks over byte * 8 + bit, for the bytes below BYTE_LIMIT.
inline constexpr int KEY_POSITION_COUNT = BYTE_LIMIT * 8;
using KeyMask = std::array<std::uint64_t, (KEY_POSITION_COUNT + 63) / 64>;
// The mapped bits of each byte below BYTE_LIMIT.
using ByteMasks = std::array<std::uint8_t, BYTE_LIMIT>;
// Positions outside the first BYTE_LIMIT bytes, or with a bit outside 0..7, are left out: they
// can never be down.
ByteMasks byte_masks_of(const std::set<BitPos>& mapped_bps);

// The mapped positions whose byte lies below 17 and below the report's length and whose bit is 1;
// as a bitmask for the decoder, or as a set.
KeyMask pressed_from_mapping(std::span<const std::uint8_t> frame, const ByteMasks& mapped);
std::set<BitPos> pressed_from_mapping(std::span<const std::uint8_t> frame, const std::set<BitPos>& mapped_bps);

// Turns the unit's input reports (report id 1) into PSX key codes and brightness steps.
// State lives across reports for the whole bridge loop; bridge thread only.
class KeyDecoder {
 public:
  explicit KeyDecoder(const KeyMap& map);
  // One report read at monotonic time `now` (seconds); a report of another id, or one with more
  // than MAX_KEYS_AT_ONCE keys down (logged in debug once per run of them), changes nothing.
  void decode(std::span<const std::uint8_t> report, double now, BrightnessControl& lights, KeyEventSink& link,
              const RuntimeConfig& runtime);
  // When the bridge stops reading the unit: every key that is down counts as let go, so each
  // one that has a release code (CLR, ATC) sends it, once, and a brightness hold ends.
  void release_all(KeyEventSink& link);

 private:
  enum class KeyKind : std::uint8_t { normal, brightness_up, brightness_down };
  struct KeyInfo {
    KeyKind kind = KeyKind::normal;
    int code = -1;  // -1: no PSX code
    bool needs_release = false;
    std::string name;
  };

  void _hold_repeat(double now, BrightnessControl& lights, KeyEventSink& link);
  void _release(int position, KeyEventSink& link);
  void _press(int position, double now, BrightnessControl& lights, KeyEventSink& link, const RuntimeConfig& runtime);
  void _brightness_step(int direction, BrightnessControl& lights, KeyEventSink& link);

  // Mapped bits of each byte, and the line-select keys.
  ByteMasks byte_masks_{};
  KeyMask lsk_mask_{};
  std::array<KeyInfo, KEY_POSITION_COUNT> keys_{};

  KeyMask prev_pressed_{};
  // Non-LSK keys down in the previous report: a second report in a row makes them pressed.
  KeyMask prev_raw_{};
  std::array<double, KEY_POSITION_COUNT> last_rise_time_{};
  int brt_hold_direction_ = 0;
  std::optional<double> brt_hold_start_time_;
  double brt_last_repeat_time_ = 0.0;
  // The last report had too many keys down to be keys.
  bool last_report_ignored_ = false;
};

}  // namespace larkspan
