#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string_view>

namespace larkspan {

// The glyphs and colors the unit draws a page with, for drawing the same page elsewhere (the
// window's screen view): the bitmaps of the program's own two fonts, read from the font
// container that is loaded into the unit, and the palette's colors.

inline constexpr int GLYPH_WIDTH = 23;
inline constexpr int GLYPH_HEIGHT = 32;

// One glyph: 32 rows of 23 pixels, the leftmost pixel in bit 22 of its row.
struct ScreenGlyph {
  std::array<std::uint32_t, GLYPH_HEIGHT> rows{};
  bool pixel(int x, int y) const { return ((rows[static_cast<std::size_t>(y)] >> (GLYPH_WIDTH - 1 - x)) & 1U) != 0; }
};

class ScreenFonts {
 public:
  // Reads both fonts of a "PFPF1" container (base64); throws the font error of
  // load_font_commands, or Error(FontError) when its glyph data does not add up.
  explicit ScreenFonts(std::string_view base64_payload);
  // The fonts of the embedded container, read once.
  static const ScreenFonts& embedded();

  // The glyph of a character in the large or the small font; nullptr when the font lacks it.
  const ScreenGlyph* find(char32_t character, bool small) const;
  std::size_t glyph_count(bool small) const { return fonts_[small ? 1 : 0].size(); }

 private:
  std::array<std::map<char32_t, ScreenGlyph>, 2> fonts_;  // large, small
};

// A color letter of a cell as the unit shows it, 0xRRGGBB: its palette color.
std::uint32_t screen_color_rgb(char color_letter);
// The background of a cell, 0xRRGGBB: black, or blue when inverted.
std::uint32_t screen_background_rgb(bool inverted);

}  // namespace larkspan
