#pragma once

namespace larkspan {

// The unit's screen: 14 rows of 24 character cells.
inline constexpr int FMC_WIDTH = 24;
inline constexpr int FMC_HEIGHT = 14;
inline constexpr int SCREEN_CELLS = FMC_WIDTH * FMC_HEIGHT;

// The characters the program puts on the screen itself: the brightness bar's block, and the
// symbols that the simulator's "o", "b", "l" and "r" stand for.
inline constexpr char32_t BRIGHTNESS_BLOCK = U'\u2588';
inline constexpr char32_t DEGREE_SIGN = U'\u00B0';
inline constexpr char32_t ENTRY_BOX = U'\u2610';
inline constexpr char32_t LEFT_ARROW = U'\u2190';
inline constexpr char32_t RIGHT_ARROW = U'\u2192';

}  // namespace larkspan
