#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "core/runtime_config.h"
#include "core/screen_geometry.h"

namespace larkspan {

// Which PSX variables belong to each of the simulator's three CDUs (their letters are in
// core/runtime_config.h).
struct CduConfig {
  std::string_view letter;              // "L", "C" or "R"
  std::string_view label;               // "Left", "Center", "Right"
  std::string_view key_qh;              // key variable, "Qh401"
  std::array<int, 14> screen_qs_lines;  // Qs numbers of the 14 screen lines, top row first
  int lights_qi;                        // Qi number of the annunciator light bits
  int blank_qi;                         // Qi number that blanks the screen while not 0
  int color_qs_start;                   // Qs number of the first of the 14 color lines
  long long lcd_qi248_bit;              // bit of Qi248 set when this CDU is an LCD unit
};

inline constexpr std::array<CduConfig, 3> CDU_CONFIGS{{
    {"L", "Left", "Qh401", {62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75}, 86, 89, 500, 0x80000},
    {"C", "Center", "Qh402", {76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89}, 87, 90, 514, 0x200000},
    {"R", "Right", "Qh403", {90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103}, 88, 91, 528, 0x100000},
}};

inline constexpr int CDU_COLOR_QS_RANGE_FIRST = 500;
inline constexpr int CDU_COLOR_QS_RANGE_LAST = 541;
inline constexpr int CDU_SCREEN_QS_FIRST = 62;
inline constexpr int CDU_SCREEN_QS_LAST = 103;
inline constexpr int PSX_FMC_CONFIG_QI = 248;
inline constexpr long long QI248_NEXTGEN_FMC_BIT = 0x2000;

// The row of a CDU letter ("L", "C", "R"; upper case). The letter must be valid.
const CduConfig& cdu_config(std::string_view letter);
// Blanking variable number to CDU letter (89 L, 90 C, 91 R), from the table's blank_qi column.
extern const std::map<int, std::string> CDU_BLANK_QI_TO_CDU;
// The row of the CDU the runtime state has active.
inline const CduConfig& active_cdu_config(const RuntimeConfig& runtime) { return cdu_config(runtime.get_active_cdu()); }

static_assert(CDU_CONFIGS.size() == CDU_LETTERS.size());
static_assert(CDU_CONFIGS[0].letter == CDU_LETTERS[0] && CDU_CONFIGS[1].letter == CDU_LETTERS[1] &&
              CDU_CONFIGS[2].letter == CDU_LETTERS[2]);

}  // namespace larkspan
