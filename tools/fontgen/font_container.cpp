/*
 * Turns glyph bitmaps into the bytes of a font container and those bytes into base64 text. Each
 * glyph becomes a fixed-size record, and the records of one font are joined into a block. That
 * block is announced by a head command and cut into data commands that carry their own offset. The
 * container is the magic followed by a head section and a data section for the large font, then
 * the same for the small one. Numbers are written little-endian, while bitmap rows go out leftmost
 * pixel first.
 */
#include "font_container.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace larkspan::fontgen {

namespace {

// Code points of records 95-109, after the printable ASCII range.
constexpr std::array<char32_t, 15> SYMBOL_CODE_POINTS = {U'\u00B0', U'\u2610', U'\u2190', U'\u2191', U'\u2192',
                                                         U'\u2193', U'\u0394', U'\u2B21', U'\u25C0', U'\u25B6',
                                                         U'\u2588', U'\u25B2', U'\u25BC', U'\u25A0', U'\u25A1'};

// Payload length of the head command: slot, width, height, record size, record count,
// zero, total length, zero.
constexpr std::uint32_t FONT_HEAD_PAYLOAD_SIZE = 25;
// Three 32-bit numbers of 4 bytes each; the chunk itself is not included.
constexpr std::uint32_t FONT_DATA_PREFIX_SIZE = 12;  // slot, offset, chunk length

void put_u8(Bytes& out, std::uint8_t value) { out.push_back(value); }

// Low byte first: 23 is written as 17 00.
void put_u16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(Bytes& out, std::uint32_t value) {
  // Works up from the lowest byte: 348, which is 0x15C, is written as 5C 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
  }
}

void put_bytes(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// 00 00, the command code and seven zero bytes (the time id place among them): the part
// every stored font command shares before its payload length.
Bytes stored_command_start(std::uint8_t code_high, std::uint8_t code_low) {
  // Eleven bytes in all; callers append the 32-bit payload length next.
  Bytes out = {0x00, 0x00, code_high, code_low};
  out.insert(out.end(), 7, 0x00);
  return out;
}

void put_section(Bytes& out, const std::vector<Bytes>& commands) {
  // The count is stored in one byte and each length in two. Without these checks the casts would
  // wrap, and 256 commands would be stored as 0.
  if (commands.size() > 255) {
    throw std::invalid_argument("a container section holds at most 255 commands");
  }
  put_u8(out, static_cast<std::uint8_t>(commands.size()));
  for (const Bytes& command : commands) {
    if (command.size() > 0xFFFF) {
      throw std::invalid_argument("a stored font command is at most 65535 bytes long");
    }
    put_u16(out, static_cast<std::uint16_t>(command.size()));
    put_bytes(out, command);
  }
}

}  // namespace

void GlyphBitmap::set(int x, int y, bool lit) {
  if (x < 0 || x >= GLYPH_WIDTH || y < 0 || y >= GLYPH_HEIGHT) {
    return;
  }
  // Column 0 is bit 31 and column 22 is bit 9 (0x200), so with the range check above the low nine
  // bits are never set.
  const std::uint32_t bit = 0x80000000u >> x;
  auto& row = rows_[static_cast<std::size_t>(y)];
  row = lit ? (row | bit) : (row & ~bit);
}

bool GlyphBitmap::at(int x, int y) const {
  if (x < 0 || x >= GLYPH_WIDTH || y < 0 || y >= GLYPH_HEIGHT) {
    // Outside the cell reads as unlit, matching set(), which drops such pixels.
    return false;
  }
  return (rows_[static_cast<std::size_t>(y)] & (0x80000000u >> x)) != 0;
}

bool GlyphBitmap::empty() const {
  return std::all_of(rows_.begin(), rows_.end(), [](std::uint32_t row) { return row == 0; });
}

std::vector<char32_t> glyph_code_points() {
  std::vector<char32_t> points;
  points.reserve(GLYPH_COUNT);
  // Records 0-94 are printable ASCII in order, so a character's record is its code minus 0x20: 'A'
  // (0x41) is record 33.
  for (char32_t c = 0x20; c <= 0x7E; ++c) {
    points.push_back(c);
  }
  points.insert(points.end(), SYMBOL_CODE_POINTS.begin(), SYMBOL_CODE_POINTS.end());
  // 95 ASCII characters and 15 symbols make 110, so this adds six zeros, the empty records
  // 110-115.
  points.resize(GLYPH_COUNT, 0);
  return points;
}

Bytes glyph_record(const Glyph& glyph) {
  Bytes out;
  out.reserve(GLYPH_RECORD_SIZE);
  // 4 bytes here and 32 rows of 3 bytes below give the 100 bytes of GLYPH_RECORD_SIZE.
  put_u32(out, static_cast<std::uint32_t>(glyph.code_point));
  for (int y = 0; y < GLYPH_HEIGHT; ++y) {
    const std::uint32_t row = glyph.bitmap.row(y);
    // Unlike the code point, a row is written from its highest byte down, so the leftmost pixel is
    // the top bit of the first byte. The byte left out holds bits that set() cannot reach.
    out.push_back(static_cast<std::uint8_t>(row >> 24));
    out.push_back(static_cast<std::uint8_t>(row >> 16));
    out.push_back(static_cast<std::uint8_t>(row >> 8));
  }
  return out;
}

Bytes glyph_data(const std::vector<Glyph>& glyphs) {
  // Later steps depend on this count: the head command announces it as a constant and
  // font_container() checks the resulting size.
  if (glyphs.size() != GLYPH_COUNT) {
    throw std::invalid_argument("a font holds exactly " + std::to_string(GLYPH_COUNT) + " glyph records, got " +
                                std::to_string(glyphs.size()));
  }
  Bytes out;
  out.reserve(GLYPH_DATA_SIZE);
  for (const Glyph& glyph : glyphs) {
    put_bytes(out, glyph_record(glyph));
  }
  return out;
}

Bytes font_head_command(std::uint32_t slot) {
  Bytes out = stored_command_start(0x06, 0x01);
  // 11 bytes of start, 4 for this length and 25 of payload give 40. Adding or resizing a field
  // below means changing FONT_HEAD_PAYLOAD_SIZE too.
  put_u32(out, FONT_HEAD_PAYLOAD_SIZE);
  put_u32(out, slot);
  put_u16(out, static_cast<std::uint16_t>(GLYPH_WIDTH));
  put_u16(out, static_cast<std::uint16_t>(GLYPH_HEIGHT));
  put_u32(out, static_cast<std::uint32_t>(GLYPH_RECORD_SIZE));
  put_u32(out, static_cast<std::uint32_t>(GLYPH_COUNT));
  put_u32(out, 0);
  // 25 + 11,600 = 11,625: the total counts this payload and the glyph data, but not the prefixes
  // of the data commands.
  put_u32(out, FONT_HEAD_PAYLOAD_SIZE + static_cast<std::uint32_t>(GLYPH_DATA_SIZE));
  put_u8(out, 0);
  return out;
}

std::vector<Bytes> font_data_commands(std::uint32_t slot, const Bytes& glyph_data) {
  std::vector<Bytes> commands;
  // 11,600 bytes give 23 commands: 22 with 512 bytes and a last one with 336. Chunks ignore record
  // borders, so a glyph may be split between two commands. Empty data gives no commands.
  for (std::size_t offset = 0; offset < glyph_data.size(); offset += FONT_DATA_CHUNK_SIZE) {
    const std::size_t length = std::min(FONT_DATA_CHUNK_SIZE, glyph_data.size() - offset);
    Bytes command = stored_command_start(0x07, 0x01);
    // The payload length covers the prefix as well: 12 + 512 = 524 for a full chunk and 12 + 336 =
    // 348 for the last.
    put_u32(command, FONT_DATA_PREFIX_SIZE + static_cast<std::uint32_t>(length));
    put_u32(command, slot);
    put_u32(command, static_cast<std::uint32_t>(offset));
    put_u32(command, static_cast<std::uint32_t>(length));
    const auto first = glyph_data.begin() + static_cast<std::ptrdiff_t>(offset);
    command.insert(command.end(), first, first + static_cast<std::ptrdiff_t>(length));
    commands.push_back(std::move(command));
  }
  return commands;
}

Bytes font_container(const Bytes& large_glyph_data, const Bytes& small_glyph_data) {
  // Both fonts are checked before anything is built, because the head commands state the size as a
  // constant and would not match other data.
  for (const Bytes* data : {&large_glyph_data, &small_glyph_data}) {
    if (data->size() != GLYPH_DATA_SIZE) {
      throw std::invalid_argument("glyph data must be " + std::to_string(GLYPH_DATA_SIZE) + " bytes, got " +
                                  std::to_string(data->size()));
    }
  }
  const std::string_view magic = FONT_CONTAINER_MAGIC;
  // Going through string_view leaves out the terminating zero, so the magic takes five bytes.
  Bytes out(magic.begin(), magic.end());
  put_section(out, {font_head_command(FONT_SLOT_LARGE)});
  put_section(out, font_data_commands(FONT_SLOT_LARGE, large_glyph_data));
  put_section(out, {font_head_command(FONT_SLOT_SMALL)});
  put_section(out, font_data_commands(FONT_SLOT_SMALL, small_glyph_data));
  return out;
}

std::string base64_encode(const Bytes& data) {
  static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, data.size() - i);
    // Up to three bytes are packed into 24 bits and read back as four 6-bit indexes. Bytes missing
    // from the last group count as zero.
    std::uint32_t group = static_cast<std::uint32_t>(data[i]) << 16;
    if (n > 1) group |= static_cast<std::uint32_t>(data[i + 1]) << 8;
    if (n > 2) group |= data[i + 2];
    out.push_back(ALPHABET[(group >> 18) & 0x3F]);
    out.push_back(ALPHABET[(group >> 12) & 0x3F]);
    // One '=' stands for each missing byte: the single byte 0x4D gives indexes 19 and 16 and so
    // "TQ==".
    out.push_back(n > 1 ? ALPHABET[(group >> 6) & 0x3F] : '=');
    out.push_back(n > 2 ? ALPHABET[group & 0x3F] : '=');
  }
  return out;
}

std::string base64_lines(const Bytes& data, std::size_t line_length) {
  // A zero step would keep the loop below from ever advancing.
  if (line_length == 0) {
    throw std::invalid_argument("base64 line length must be positive");
  }
  const std::string text = base64_encode(data);
  std::string out;
  out.reserve(text.size() + text.size() / line_length + 1);
  for (std::size_t i = 0; i < text.size(); i += line_length) {
    // append stops at the end of the text, so 100 characters at length 76 give lines of 76 and 24.
    // Empty data gives an empty string without a line end.
    out.append(text, i, line_length);
    out.push_back('\n');
  }
  return out;
}

}  // namespace larkspan::fontgen
