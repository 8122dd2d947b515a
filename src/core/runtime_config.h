#pragma once

#include <array>
#include <mutex>
#include <string>
#include <string_view>

namespace larkspan {

// The simulator's three CDUs: Left, Center, Right. Their PSX variables belong to the link
// (psx/cdu_table.h).
inline constexpr std::array<std::string_view, 3> CDU_LETTERS{"L", "C", "R"};
inline constexpr std::string_view DEFAULT_CDU = "L";
// An LCD unit until the simulator says otherwise.
inline constexpr bool DEFAULT_CDU_LCD = true;
inline constexpr int DEFAULT_CDU_ATC_ALTN = 1;

// The shared runtime state: active CDU, brightness step, runtime CDU color and ATC key mode.
// Every operation takes the one lock for its own read or write only; it is the innermost lock
// of the program, so callers may hold their own locks while calling in, never the reverse.
// The highest backlight step; steps run from 0.
inline constexpr int BRIGHTNESS_STEP_MAX = 23;
// The backlight step until the settings file gives another.
inline constexpr int BRIGHTNESS_STEP_DEFAULT = 16;

class RuntimeConfig {
 public:
  // Upper-cases the text; false for anything but "L", "C" or "R" (nothing changes).
  bool set_active_cdu(std::string_view cdu);
  std::string get_active_cdu() const;
  // Clamps to 0..23, stores and returns the stored step.
  int set_brightness_step(long long step);
  int get_brightness_step() const;
  // The unit's screen kind and the mode in force, which follows the FMC generation.
  void set_from_qi248(bool nextgen_fmc, bool lcd);
  // True for an LCD unit, which draws the simulator's color lines.
  bool is_lcd() const;
  // The color of rows without a color line: "w" on an LCD unit, "g" on a CRT unit.
  std::string get_cdu_color() const;
  // The user's choice: 1 exactly when the value is 1, else 0.
  void set_cdu_atc_altn(long long mode);
  int get_cdu_atc_altn() const;
  int get_cdu_atc_altn_user() const;
  bool get_nextgen_fmc() const;

 private:
  mutable std::mutex lock_;
  std::string active_cdu_{DEFAULT_CDU};
  int brightness_step_ = BRIGHTNESS_STEP_DEFAULT;
  bool lcd_ = DEFAULT_CDU_LCD;
  bool nextgen_fmc_ = true;
  int cdu_atc_altn_user_ = DEFAULT_CDU_ATC_ALTN;
  int cdu_atc_altn_ = DEFAULT_CDU_ATC_ALTN;
};

}  // namespace larkspan
