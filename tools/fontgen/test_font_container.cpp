// Tests of the font container writer, read back with an independent parser, and of the
// committed container under assets/ (which fontgen must reproduce).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "font_container.h"

namespace larkspan::testing {
namespace {

using fontgen::Bytes;
using fontgen::Glyph;

// Reads four bytes least significant first, so 21 2B 00 00 gives 0x2B21. Each byte is widened
// before its shift, because a plain byte would promote to int and a shift by 24 could reach the
// sign bit. A read past the end throws through at().
std::uint32_t u32_at(const Bytes& bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes.at(offset)) | static_cast<std::uint32_t>(bytes.at(offset + 1)) << 8 |
         static_cast<std::uint32_t>(bytes.at(offset + 2)) << 16 |
         static_cast<std::uint32_t>(bytes.at(offset + 3)) << 24;
}

// Takes byte values as hex text separated by spaces, so "17 00" becomes the bytes 0x17 and 0x00.
// Reading stops at the first token that does not parse, and a value above FF keeps its low eight
// bits.
Bytes hex(std::string_view text) {
  Bytes out;
  std::istringstream in{std::string(text)};
  unsigned value = 0;
  while (in >> std::hex >> value) out.push_back(static_cast<std::uint8_t>(value));
  return out;
}

// Base64 decoding written independently of the encoder under test: padding is required and
// any other character than the alphabet, '=' and line ends fails.
Bytes decode_base64(std::string_view text) {
  static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string clean;
  for (char c : text) {
    if (c != '\n' && c != '\r') clean.push_back(c);
  }
  // Line ends are gone by now, so the length check counts the padding but not the wrapping.
  if (clean.size() % 4 != 0) throw std::runtime_error("base64 length");
  Bytes out;
  for (std::size_t i = 0; i < clean.size(); i += 4) {
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = clean[i + j];
      std::size_t value = 0;
      if (c == '=') {
        ++padding;
      } else {
        value = ALPHABET.find(c);
        // Once a '=' was seen in the group, a later letter fails too, so "Zg=v" is refused.
        if (value == std::string_view::npos || padding > 0) throw std::runtime_error("base64 char");
      }
      // A padding character shifts in six zero bits, which keeps the real bits at the top of the
      // 24-bit group. "Zg==" holds 25 and 32, giving 0x660000, and only the top byte 0x66 ('f') is
      // kept.
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

// The container as the unit's loader reads it: four sections of length-prefixed commands.
struct ParsedContainer {
  std::vector<std::vector<Bytes>> sections;
};

// Walks the container with a single position: the five magic bytes, then per section a count byte
// and that many commands. Any structural mismatch throws, so a test that gets a result knows that
// every byte was accounted for.
ParsedContainer parse_container(const Bytes& data) {
  if (data.size() < 5 || std::string(data.begin(), data.begin() + 5) != "PFPF1") {
    throw std::runtime_error("magic");
  }
  ParsedContainer parsed;
  std::size_t position = 5;
  for (int section = 0; section < 4; ++section) {
    const std::size_t count = data.at(position++);
    std::vector<Bytes> commands;
    for (std::size_t i = 0; i < count; ++i) {
      // The length prefix is two bytes, low byte first, and does not count itself: a command of
      // 539 bytes is preceded by 1B 02.
      const std::size_t length = data.at(position) | static_cast<std::size_t>(data.at(position + 1)) << 8;
      position += 2;
      // Must come before the copy, since iterator arithmetic past the end is undefined, unlike
      // at(), which throws.
      if (position + length > data.size()) throw std::runtime_error("truncated");
      commands.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(position),
                            data.begin() + static_cast<std::ptrdiff_t>(position + length));
      position += length;
    }
    parsed.sections.push_back(std::move(commands));
  }
  // Catches bytes that no section claims, such as a count byte that is one too low in the last
  // section.
  if (position != data.size()) throw std::runtime_error("trailing data");
  return parsed;
}

// The glyph data of one font, joined from its data commands after checking each one's layout.
Bytes join_glyph_data(const std::vector<Bytes>& commands, std::uint32_t slot) {
  Bytes data;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const Bytes& command = commands[i];
    // The glyph data is 22 chunks of 512 bytes and a final one of 336, 11600 in all, so the last
    // command alone has other sizes. Each has 27 bytes in front of its chunk: 512 + 27 = 539 and
    // 336 + 27 = 363.
    const bool last = i + 1 == commands.size();
    SCOPED_TRACE("data command " + std::to_string(i));
    // Checks here are EXPECT because ASSERT returns without a value and does not compile in a
    // function that returns one. Callers compare the joined result or its size afterwards.
    EXPECT_EQ(command.size(), last ? 363u : 539u);
    EXPECT_EQ(Bytes(command.begin(), command.begin() + 11), hex("00 00 07 01 00 00 00 00 00 00 00"));
    // Counts what follows this field: the three 4-byte fields checked next plus the chunk, so 12 +
    // 512 = 524 and 12 + 336 = 348.
    EXPECT_EQ(u32_at(command, 11), last ? 348u : 524u);
    EXPECT_EQ(u32_at(command, 15), slot);
    // The chunk's place within its font's data. It starts again at 0 for the second font and
    // reaches 11264 in the last command.
    EXPECT_EQ(u32_at(command, 19), 512u * i);
    EXPECT_EQ(u32_at(command, 23), last ? 336u : 512u);
    data.insert(data.end(), command.begin() + 27, command.end());
  }
  return data;
}

// Glyph data whose every byte tells where it sits, so misplaced chunks show.
Bytes numbered_glyph_data(std::uint8_t seed) {
  Bytes data(fontgen::GLYPH_DATA_SIZE);
  for (std::size_t i = 0; i < data.size(); ++i) {
    // The pattern repeats after 251 bytes, which does not divide 512, so neighbouring chunks
    // differ: the same place one chunk later is 70 higher modulo 251. Different seeds make the two
    // fonts differ at every byte, so swapped fonts show as well.
    data[i] = static_cast<std::uint8_t>((i * 7 + seed) % 251);
  }
  return data;
}

TEST(FontContainer, HoldsBothFontsInFourSectionsOfTheExpectedSizes) {
  const Bytes large = numbered_glyph_data(1);
  const Bytes small = numbered_glyph_data(2);
  const Bytes container = fontgen::font_container(large, small);
  // The sum is 5 magic bytes, 4 section counts, two heads of 2 + 40 bytes, and per font 22
  // commands of 2 + 539 and one of 2 + 363: 5 + 4 + 84 + 24534 = 24627.
  ASSERT_EQ(container.size(), 24627u);

  const ParsedContainer parsed = parse_container(container);
  ASSERT_EQ(parsed.sections.size(), 4u);
  ASSERT_EQ(parsed.sections[0].size(), 1u);
  ASSERT_EQ(parsed.sections[1].size(), 23u);
  ASSERT_EQ(parsed.sections[2].size(), 1u);
  ASSERT_EQ(parsed.sections[3].size(), 23u);

  const Bytes head_payload_tail = hex("17 00 20 00 64 00 00 00 74 00 00 00 00 00 00 00 69 2D 00 00 00");
  // Pairs a head's section with its slot number: sections 0 and 2 hold the heads of slots 1 and 2,
  // each followed by the section with that font's data. Apart from the slot the two heads must be
  // identical.
  for (const auto& [section, slot] : {std::pair{0, 1u}, std::pair{2, 2u}}) {
    SCOPED_TRACE("head of slot " + std::to_string(slot));
    const Bytes& head = parsed.sections[static_cast<std::size_t>(section)][0];
    ASSERT_EQ(head.size(), 40u);
    EXPECT_EQ(Bytes(head.begin(), head.begin() + 15), hex("00 00 06 01 00 00 00 00 00 00 00 19 00 00 00"));
    EXPECT_EQ(u32_at(head, 15), slot);
    EXPECT_EQ(Bytes(head.begin() + 19, head.end()), head_payload_tail);
  }
  EXPECT_EQ(join_glyph_data(parsed.sections[1], 1), large);
  EXPECT_EQ(join_glyph_data(parsed.sections[3], 2), small);
}

// Each argument is tried short by one byte on its own, so a check of just one font would not pass.
// The glyph list is one short of the 116 records.
TEST(FontContainer, RejectsGlyphDataOfTheWrongSize) {
  const Bytes good(fontgen::GLYPH_DATA_SIZE, 0);
  const Bytes short_data(fontgen::GLYPH_DATA_SIZE - 1, 0);
  EXPECT_THROW(fontgen::font_container(short_data, good), std::invalid_argument);
  EXPECT_THROW(fontgen::font_container(good, short_data), std::invalid_argument);
  EXPECT_THROW(fontgen::glyph_data(std::vector<Glyph>(115)), std::invalid_argument);
}

TEST(GlyphRecord, PacksCodePointAndRowsLeftmostPixelInTheTopBit) {
  Glyph glyph;
  glyph.code_point = U'\u2B21';
  glyph.bitmap.set(0, 0);    // top left: top bit of the first row byte
  glyph.bitmap.set(8, 1);    // first pixel of the second byte
  glyph.bitmap.set(22, 31);  // bottom right: the 23rd bit, second lowest of the third byte
  glyph.bitmap.set(23, 5);   // outside the cell: ignored
  glyph.bitmap.set(-1, 5);
  const Bytes record = fontgen::glyph_record(glyph);
  ASSERT_EQ(record.size(), fontgen::GLYPH_RECORD_SIZE);
  EXPECT_EQ(u32_at(record, 0), 0x2B21u);
  // Starting from zeros also proves that the pixels outside the cell left no trace. Pixel (x, y)
  // belongs in byte 4 + 3y + x/8 under mask 0x80 >> (x % 8): (8, 1) gives byte 8 with 0x80, and
  // (22, 31) gives byte 99, the record's last, with 0x02.
  Bytes expected(fontgen::GLYPH_RECORD_SIZE, 0);
  expected[0] = 0x21;
  expected[1] = 0x2B;
  expected[4] = 0x80;
  expected[4 + 3 + 1] = 0x80;
  expected[4 + 31 * 3 + 2] = 0x02;
  EXPECT_EQ(record, expected);
}

TEST(GlyphCodePoints, ListsAsciiThenTheSymbolsThenEmptyRecords) {
  const std::vector<char32_t> points = fontgen::glyph_code_points();
  // 95 ASCII points from 0x20 to 0x7E, 15 symbols and 6 zeros. The order matters beyond this test,
  // as the asset tests below find glyphs by their index.
  ASSERT_EQ(points.size(), 116u);
  for (std::size_t i = 0; i < 95; ++i) {
    EXPECT_EQ(points[i], static_cast<char32_t>(0x20 + i));
  }
  const std::vector<char32_t> symbols = {0x00B0, 0x2610, 0x2190, 0x2191, 0x2192, 0x2193, 0x0394, 0x2B21,
                                         0x25C0, 0x25B6, 0x2588, 0x25B2, 0x25BC, 0x25A0, 0x25A1};
  EXPECT_EQ(std::vector<char32_t>(points.begin() + 95, points.begin() + 110), symbols);
  EXPECT_TRUE(std::all_of(points.begin() + 110, points.end(), [](char32_t c) { return c == 0; }));
}

TEST(Base64, EncodesTheStandardTestVectors) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"", ""},
                                                                  {"f", "Zg=="},
                                                                  {"fo", "Zm8="},
                                                                  {"foo", "Zm9v"},
                                                                  {"foob", "Zm9vYg=="},
                                                                  {"fooba", "Zm9vYmE="},
                                                                  {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(fontgen::base64_encode(Bytes(plain.begin(), plain.end())), encoded) << plain;
  }
  // Every byte value goes through the encoder and the independent decoder. 256 is one more than a
  // multiple of 3, so the round trip ends in a padded group.
  const Bytes all_values = [] {
    Bytes bytes(256);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
  }();
  EXPECT_EQ(decode_base64(fontgen::base64_encode(all_values)), all_values);
}

TEST(Base64, WrapsIntoFullLinesEachEndedByANewline) {
  // 57 bytes make exactly one 76-character line; one more byte starts a second line.
  EXPECT_EQ(fontgen::base64_lines(Bytes(57, 0)), std::string(76, 'A') + "\n");
  EXPECT_EQ(fontgen::base64_lines(Bytes(58, 0)), std::string(76, 'A') + "\nAA==\n");
  // Six bytes encode to eight characters, which fill two lines of the given width exactly, with no
  // empty line after them.
  EXPECT_EQ(fontgen::base64_lines(Bytes(6, 0), 4), "AAAA\nAAAA\n");
}

// The committed container, as the program embeds it.
class CommittedAsset : public ::testing::Test {
 protected:
  // Runs once before the first test of this fixture, and the tests only read the text. A file that
  // cannot be opened leaves it empty, which the first test reports by name.
  static void SetUpTestSuite() {
    std::ifstream in(std::string(LARKSPAN_SOURCE_DIR) + "/assets/larkspan_mcdu_font.b64", std::ios::binary);
    text_ = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Bitmap rows of record `index` of a font's glyph data, as 23-bit numbers (bit 22 leftmost).
  static std::vector<std::uint32_t> rows(const Bytes& glyph_data, std::size_t index) {
    std::vector<std::uint32_t> out;
    for (std::size_t y = 0; y < 32; ++y) {
      // Skips the earlier 100-byte records and this record's 4-byte code point. The three row
      // bytes join with the first one highest, so column x lands in bit 23 - x and 80 00 00
      // becomes 0x800000. The index is not range-checked.
      const std::size_t at = index * 100 + 4 + y * 3;
      out.push_back(static_cast<std::uint32_t>(glyph_data[at]) << 16 |
                    static_cast<std::uint32_t>(glyph_data[at + 1]) << 8 | glyph_data[at + 2]);
    }
    return out;
  }

  // First and last row with ink; {32, -1} for an empty glyph.
  static std::pair<int, int> ink_rows(const std::vector<std::uint32_t>& bitmap) {
    int first = 32;
    int last = -1;
    for (int y = 0; y < 32; ++y) {
      if (bitmap[static_cast<std::size_t>(y)] != 0) {
        first = std::min(first, y);
        last = y;
      }
    }
    return {first, last};
  }

  static inline std::string text_;
};

TEST_F(CommittedAsset, IsBase64InLinesOf76EndingWithANewline) {
  ASSERT_FALSE(text_.empty()) << "assets/larkspan_mcdu_font.b64 is missing or empty";
  std::string normalised = text_;
  // The file is read in binary, so a checkout with CR LF line ends keeps its '\r', which would
  // make each full line count 77 characters.
  normalised.erase(std::remove(normalised.begin(), normalised.end(), '\r'), normalised.end());
  ASSERT_EQ(normalised.back(), '\n');
  std::istringstream lines(normalised);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  // The last line may be shorter: 24627 bytes encode to 32836 characters, which is 432 full lines
  // and one of 4.
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    EXPECT_EQ(all[i].size(), 76u) << "line " << i + 1;
  }
  EXPECT_LE(all.back().size(), 76u);
  EXPECT_EQ(decode_base64(normalised).size(), 24627u);
}

TEST_F(CommittedAsset, HoldsTwoFontsWithTheSameRecordsAndSoundBitmaps) {
  const ParsedContainer parsed = parse_container(decode_base64(text_));
  ASSERT_EQ(parsed.sections.size(), 4u);
  // These stop the test before the sections are indexed for joining.
  ASSERT_EQ(parsed.sections[1].size(), 23u);
  ASSERT_EQ(parsed.sections[3].size(), 23u);
  const Bytes large = join_glyph_data(parsed.sections[1], 1);
  const Bytes small = join_glyph_data(parsed.sections[3], 2);
  ASSERT_EQ(large.size(), fontgen::GLYPH_DATA_SIZE);
  ASSERT_EQ(small.size(), fontgen::GLYPH_DATA_SIZE);

  const std::vector<char32_t> points = fontgen::glyph_code_points();
  for (const Bytes* font : {&large, &small}) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      SCOPED_TRACE((font == &large ? "large record " : "small record ") + std::to_string(i));
      EXPECT_EQ(u32_at(*font, i * 100), static_cast<std::uint32_t>(points[i]));
      const std::vector<std::uint32_t> bitmap = rows(*font, i);
      // The 24th column is never lit.
      EXPECT_TRUE(std::none_of(bitmap.begin(), bitmap.end(), [](std::uint32_t r) { return (r & 1u) != 0; }));
      // Record 0 is the space and records 110 to 115 are the empty ones, so ink is required in
      // exactly 1 to 109.
      const bool lit = std::any_of(bitmap.begin(), bitmap.end(), [](std::uint32_t r) { return r != 0; });
      // Space and the trailing empty records are blank; everything else shows something.
      EXPECT_EQ(lit, i >= 1 && i <= 109);
    }
  }
}

TEST_F(CommittedAsset, StandsCapitalsAndDigitsOnTheirRowsWithDescendersBelow) {
  const ParsedContainer parsed = parse_container(decode_base64(text_));
  const Bytes large = join_glyph_data(parsed.sections[1], 1);
  const Bytes small = join_glyph_data(parsed.sections[3], 2);
  for (const auto& [font, cap_top] : {std::pair{&large, 3}, std::pair{&small, 10}}) {
    // Each listed character must touch both its top row and row 28, so large ones span 26 rows and
    // small ones 19. Q is not in the list, so its rows are not checked here. A character's record
    // is its code minus 0x20, for example 33 for 'A'.
    for (char c : std::string("ABCDEFGHIJKLMNOPRSTUVWXYZ0123456789")) {
      SCOPED_TRACE(std::string(1, c) + (cap_top == 3 ? " large" : " small"));
      EXPECT_EQ(ink_rows(rows(*font, static_cast<std::size_t>(c - 0x20))), std::make_pair(cap_top, 28));
    }
    for (char c : std::string("gjpqy,")) {
      SCOPED_TRACE(std::string(1, c) + (cap_top == 3 ? " large" : " small"));
      EXPECT_GT(ink_rows(rows(*font, static_cast<std::size_t>(c - 0x20))).second, 28);
    }
  }
  // The full block fills the whole cell in both fonts, so a row of them makes one bar.
  for (const Bytes* font : {&large, &small}) {
    // Record 105 is symbol 10 after the 95 ASCII records, U+2588. 0xFFFFFE has the 23 cell columns
    // lit and the unused lowest bit clear.
    for (std::uint32_t row : rows(*font, 105)) EXPECT_EQ(row, 0xFFFFFEu);
  }
}

}  // namespace
}  // namespace larkspan::testing
