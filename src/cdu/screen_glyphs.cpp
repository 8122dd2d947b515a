/*
 * Reads the glyph bitmaps back out of the font commands meant for the unit and supplies its
 * palette as RGB, so a page can be drawn elsewhere with the same look. The constructor decodes the
 * container through load_font_commands, then read_font joins the data chunks of each size and cuts
 * them into records keyed by code point. Malformed sizes end in a Font error. After construction
 * the maps are only read, through find and glyph_count.
 */
#include "cdu/screen_glyphs.h"

#include <algorithm>
#include <vector>

#include "cdu/embedded_font.h"
#include "cdu/font_payload.h"
#include "cdu/screen_encoding.h"
#include "core/error.h"

namespace larkspan {

namespace {

constexpr std::size_t PAYLOAD_START = 17;  // after the destination id, 00 00 and the header
constexpr std::size_t HEAD_PAYLOAD_SIZE = 25;
constexpr std::size_t DATA_PREFIX_SIZE = 12;  // slot, offset, chunk length
constexpr std::size_t ROW_BYTES = 3;

// Reads four bytes, low byte first, without a range check; callers verify the command size
// beforehand. The casts keep the shift by 24 out of signed arithmetic.
std::uint32_t le32(const DisplayCommand& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

[[noreturn]] void fail(const std::string& what) {
  throw Error(ErrorKind::Font, "Embedded Larkspan MCDU font could not be loaded: " + what);
}

// The glyph records of one font: its head says the record size, its data commands carry the
// records at their offsets.
std::map<char32_t, ScreenGlyph> read_font(const std::vector<DisplayCommand>& head,
                                          const std::vector<DisplayCommand>& data) {
  // The exact size of 17 + 25 = 42 bytes also guarantees that the record size read next lies
  // inside the command.
  if (head.size() != 1 || head[0].size() != PAYLOAD_START + HEAD_PAYLOAD_SIZE) fail("font head of a wrong size");
  const std::size_t record_size = le32(head[0], PAYLOAD_START + 8);
  // A record needs 4 bytes of code point and 32 rows of 3 bytes, so at least 100. Larger records
  // are accepted and their extra bytes skipped by the stride.
  if (record_size < 4 + ROW_BYTES * GLYPH_HEIGHT) fail("glyph records too small");
  std::vector<std::uint8_t> glyph_data;
  for (const DisplayCommand& command : data) {
    // Must come before the offset and chunk length are read, since both lie in the prefix.
    if (command.size() < PAYLOAD_START + DATA_PREFIX_SIZE) fail("font data command too short");
    const std::size_t offset = le32(command, PAYLOAD_START + 4);
    const std::size_t chunk = le32(command, PAYLOAD_START + 8);
    if (command.size() != PAYLOAD_START + DATA_PREFIX_SIZE + chunk) fail("font data chunk of a wrong length");
    // Grows the buffer only when needed, so chunks may come in any order; gaps stay zero and a
    // later chunk overwrites an overlapping one.
    if (glyph_data.size() < offset + chunk) glyph_data.resize(offset + chunk, 0);
    std::copy(command.begin() + static_cast<std::ptrdiff_t>(PAYLOAD_START + DATA_PREFIX_SIZE), command.end(),
              glyph_data.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  // emplace keeps the first record if a code point occurs twice.
  std::map<char32_t, ScreenGlyph> glyphs;
  // An incomplete record at the end is left out.
  for (std::size_t at = 0; at + record_size <= glyph_data.size(); at += record_size) {
    const auto code_point = static_cast<char32_t>(glyph_data[at] | (glyph_data[at + 1] << 8) |
                                                  (glyph_data[at + 2] << 16) | (glyph_data[at + 3] << 24));
    ScreenGlyph glyph;
    bool drawn = false;
    for (std::size_t y = 0; y < static_cast<std::size_t>(GLYPH_HEIGHT); ++y) {
      const std::size_t row = at + 4 + y * ROW_BYTES;
      // Stored 24 bits wide, leftmost pixel in the top bit: the 23 pixels are its upper bits.
      const std::uint32_t bits =
          (std::uint32_t{glyph_data[row]} << 16) | (std::uint32_t{glyph_data[row + 1]} << 8) | glyph_data[row + 2];
      // Drops the unused lowest bit so that the leftmost pixel moves from bit 23 to bit 22, where
      // ScreenGlyph::pixel looks for it: 0x800000 becomes 0x400000.
      glyph.rows[y] = bits >> 1;
      drawn = drawn || bits != 0;
    }
    // Empty records at the end carry code point 0; a space is a record of its own.
    if (code_point != 0 || drawn) glyphs.emplace(code_point, glyph);
  }
  return glyphs;
}

// Reverses the stored byte order and drops alpha: amber, stored as 00 A5 FF FF, becomes 0xFFA500.
std::uint32_t rgb_of(const std::array<std::uint8_t, 4>& blue_green_red_alpha) {
  return (std::uint32_t{blue_green_red_alpha[2]} << 16) | (std::uint32_t{blue_green_red_alpha[1]} << 8) |
         blue_green_red_alpha[0];
}

}  // namespace

ScreenFonts::ScreenFonts(std::string_view base64_payload) {
  // The destination id only fills the front of each command, which read_font skips, so zeros do
  // here.
  const FontSections sections = load_font_commands(base64_payload, DestId{0, 0});
  fonts_[0] = read_font(sections.at("large_head"), sections.at("large_data"));
  fonts_[1] = read_font(sections.at("small_head"), sections.at("small_data"));
}

const ScreenFonts& ScreenFonts::embedded() {
  // The static is built on the first call, and C++ makes that initialisation thread-safe. If
  // loading throws, the next call tries again.
  static const ScreenFonts fonts(EMBEDDED_PFP_FONT_PAYLOAD_B64);
  return fonts;
}

// The pointer refers into the map and stays valid as long as this ScreenFonts object does.
const ScreenGlyph* ScreenFonts::find(char32_t character, bool small) const {
  const auto& font = fonts_[small ? 1 : 0];
  const auto found = font.find(character);
  return found == font.end() ? nullptr : &found->second;
}

std::uint32_t screen_color_rgb(char color_letter) {
  // Dividing the format value by 33 recovers the palette index: 'g' gives 132 / 33 = 4, hence
  // 0x00FF3D. Unknown letters reach entry 9, 0x777777.
  const auto index = static_cast<std::size_t>(format_value_for_color(color_letter) / COLOR_STEP);
  return rgb_of(PALETTE_COLORS[std::min(index, PALETTE_COLORS.size() - 1)]);
}

std::uint32_t screen_background_rgb(bool inverted) {
  return rgb_of(PALETTE_COLORS[inverted ? static_cast<std::size_t>(INVERTED_BACKGROUND_INDEX) : 0]);
}

}  // namespace larkspan
