#pragma once

// Building blocks of the "PFPF1" font container: glyph bitmaps, glyph records, the font
// head and data display commands (stored without their destination id), the container
// itself and its base64 text. Pure C++, no Qt, so the layout can be tested on its own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace larkspan::fontgen {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int GLYPH_WIDTH = 23;
inline constexpr int GLYPH_HEIGHT = 32;
inline constexpr std::size_t GLYPH_RECORD_SIZE = 100;
inline constexpr std::size_t GLYPH_COUNT = 116;
inline constexpr std::size_t GLYPH_DATA_SIZE = GLYPH_RECORD_SIZE * GLYPH_COUNT;  // 11,600
inline constexpr std::size_t FONT_DATA_CHUNK_SIZE = 512;
inline constexpr std::uint32_t FONT_SLOT_LARGE = 1;
inline constexpr std::uint32_t FONT_SLOT_SMALL = 2;
inline constexpr const char* FONT_CONTAINER_MAGIC = "PFPF1";
inline constexpr std::size_t BASE64_LINE_LENGTH = 76;

// One 23 x 32 bitmap. Each row is a 32-bit word whose most significant bit is the leftmost
// column, so the top three bytes of a row are exactly its three record bytes and the
// lowest nine bits (the 24th column and beyond) stay clear.
class GlyphBitmap {
 public:
  // Pixels outside the cell are ignored, which lets shapes be drawn without clipping.
  void set(int x, int y, bool lit = true);
  bool at(int x, int y) const;
  std::uint32_t row(int y) const { return rows_.at(static_cast<std::size_t>(y)); }
  bool empty() const;

 private:
  std::array<std::uint32_t, GLYPH_HEIGHT> rows_{};
};

struct Glyph {
  char32_t code_point = 0;  // 0 marks an empty record
  GlyphBitmap bitmap;
};

// The 116 code points of a font in record order; the trailing empty records are 0.
std::vector<char32_t> glyph_code_points();

// 100 bytes: the code point (32-bit little-endian), then 32 rows of 3 bytes, top row first.
Bytes glyph_record(const Glyph& glyph);

// The glyph data of one font: exactly GLYPH_COUNT records. Throws std::invalid_argument
// for any other number of glyphs.
Bytes glyph_data(const std::vector<Glyph>& glyphs);

// Font head command "0601" as stored (40 bytes): 00 00, header, 25-byte payload.
Bytes font_head_command(std::uint32_t slot);

// Font data commands "0701" as stored: the glyph data cut into chunks of 512 bytes (the
// last one shorter), each with slot, offset and chunk length in front.
std::vector<Bytes> font_data_commands(std::uint32_t slot, const Bytes& glyph_data);

// The whole container: magic, then sections large_head, large_data, small_head,
// small_data. Throws std::invalid_argument if either glyph data is not GLYPH_DATA_SIZE.
Bytes font_container(const Bytes& large_glyph_data, const Bytes& small_glyph_data);

// Standard base64 with padding.
std::string base64_encode(const Bytes& data);

// Base64 in lines of `line_length` characters, every line (the last included) ending in LF.
std::string base64_lines(const Bytes& data, std::size_t line_length = BASE64_LINE_LENGTH);

}  // namespace larkspan::fontgen
