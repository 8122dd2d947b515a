#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cdu/screen_encoding.h"

namespace larkspan::testing {

class VirtualUnit;

// One glyph record as the unit stores it: a code point and 32 rows of 24 bits, the leftmost
// pixel in the most significant bit (bit 23).
struct VirtualGlyph {
  char32_t code_point = 0;
  std::array<std::uint32_t, 32> rows{};
};

// What a font head command announced for one slot.
struct VirtualFontHead {
  std::uint32_t slot = 0;
  int glyph_width = 0;
  int glyph_height = 0;
  std::uint32_t record_size = 0;
  std::uint32_t record_count = 0;
  std::uint32_t total_size = 0;  // head payload plus glyph data
};

// A drawn screen: `width` x `height` pixels row by row from the top left, each 0xRRGGBB.
struct VirtualPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  std::uint32_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  }
};

// The unit's display as seen from the wire. It reads the reports written to the unit:
// command reports (F0) are reassembled into display commands, which upload fonts and the
// palette; screen data reports (F2) are reassembled into the 336 cells of the current screen.
// Anything that does not follow the protocol is noted in problems(). Attached to a unit it
// powers up with it: a plug-in clears the fonts, the palette and the screen, and a command or
// screen that was cut by the unplug. Thread-safe.
class VirtualDisplay {
 public:
  static constexpr int COLUMNS = 24;
  static constexpr int ROWS = 14;
  static constexpr int GLYPH_WIDTH = 23;
  static constexpr int GLYPH_HEIGHT = 32;
  static constexpr int MARGIN = 4;  // unscaled pixels of background around the screen
  // Color index (the format value's color digit) to color letter, as the unit reads it.
  static constexpr std::string_view COLOR_LETTERS = "?awcgmryoek";
  // Background index of an inverted cell.
  static constexpr int INVERTED_BACKGROUND = 9;

  // Feeds every report the unit accepts from now on into this display, and powers it up anew
  // with every plug-in of the unit.
  void attach(VirtualUnit& unit);
  // As a unit that has just been switched on: no fonts, no palette, a blank screen, and no
  // command or screen in progress. What was received so far stays counted.
  void power_up();
  // Feeds one written report (other report ids are ignored).
  void feed(const std::vector<std::uint8_t>& report);
  void feed_all(const std::vector<std::vector<std::uint8_t>>& reports);

  // Display commands received so far, complete, as the unit got them (time id included).
  std::vector<std::vector<std::uint8_t>> commands() const;
  // Counter byte of every command report, in order.
  std::vector<std::uint8_t> report_counters() const;
  // Protocol faults seen so far; empty for a well-behaved sender.
  std::vector<std::string> problems() const;

  std::optional<VirtualFontHead> font_head(std::uint32_t slot) const;
  // The glyph records of a slot's uploaded glyph data, in record order.
  std::vector<VirtualGlyph> glyphs(std::uint32_t slot) const;
  // The four value bytes of a palette entry (group 1-4, entry number), if loaded.
  std::optional<std::array<std::uint8_t, 4>> palette_entry(int group, int entry) const;

  // Screens completed so far (a first-cell mark through a last-cell mark).
  int screens_received() const;
  // The cells of the last complete screen (blank before any).
  std::vector<DisplayCell> screen() const;
  // One row of the current screen as UTF-8 text.
  std::string row_text(int row) const;

  // Draws the current screen with the uploaded glyphs and palette: each cell 23 x 32 pixels,
  // scaled by `scale`.
  VirtualPicture render(int scale = 1) const;
  // Writes render(scale) as a PNG file. (virtual_display_png.cpp: the only part that needs Qt.)
  bool save_png(const std::string& path, int scale = 2) const;

 private:
  void feed_command_report_unlocked(const std::vector<std::uint8_t>& report);
  void feed_screen_report_unlocked(const std::vector<std::uint8_t>& report);
  void apply_command_unlocked(const std::vector<std::uint8_t>& command);
  std::vector<VirtualGlyph> glyphs_unlocked(std::uint32_t slot) const;
  void problem_unlocked(std::string text);

  mutable std::mutex mutex_;
  std::vector<std::uint8_t> command_stream_;
  std::vector<std::vector<std::uint8_t>> commands_;
  std::vector<std::uint8_t> counters_;
  std::vector<std::string> problems_;
  std::map<std::uint32_t, VirtualFontHead> heads_;
  std::map<std::uint32_t, std::vector<std::uint8_t>> glyph_data_;
  std::map<std::pair<int, int>, std::array<std::uint8_t, 4>> palette_;
  // Screen reassembly: bytes not yet decoded and the cells of the screen in progress.
  std::vector<std::uint8_t> screen_stream_;
  bool in_screen_ = false;
  std::vector<DisplayCell> pending_cells_;
  std::vector<DisplayCell> screen_ = make_blank_display();
  int screens_ = 0;
};

}  // namespace larkspan::testing
