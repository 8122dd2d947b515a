/*
 * Checks the built-in font at both ends of its path: first the commands that loading the embedded
 * payload yields, then the glyphs a virtual unit holds once a sender has uploaded them. Both tests
 * turn the synthetic font off, so the real payload is used. Sizes, offsets and counts are pinned
 * to exact numbers, so a change of the font data means working them out again here.
 */
#include <gtest/gtest.h>

#include "cdu/embedded_font.h"
#include "cdu_fixtures.h"

namespace larkspan::testing {
namespace {

// First and last rows with a lit pixel; (-1, -1) for an empty glyph.
std::pair<int, int> lit_rows(const VirtualGlyph& glyph) {
  // Rows count from 0 at the top. first is set once, at the first nonzero row, while last keeps
  // moving down, so blank rows in between don't matter.
  int first = -1;
  int last = -1;
  for (int y = 0; y < 32; ++y) {
    if (glyph.rows[static_cast<std::size_t>(y)] != 0) {
      if (first < 0) first = y;
      last = y;
    }
  }
  return {first, last};
}

TEST(EmbeddedFont, ContainerHasTwoFontsOfTwentyFourCommands) {
  // The total is 5 bytes of magic, 4 one-byte section counts, 48 two-byte lengths and 24522 bytes
  // of commands, which are stored without their destination.
  EXPECT_EQ(base64_decode_strict(EMBEDDED_PFP_FONT_PAYLOAD_B64).size(), 24627U);
  SenderRig rig(PFP_DEST_DEFAULT, /*synthetic_font=*/false);
  const FontSections sections = rig.sender.load_embedded_font_commands();
  for (const char* head : {"large_head", "small_head"}) {
    ASSERT_EQ(sections.at(head).size(), 1U) << head;
    const Bytes& command = sections.at(head).front();
    EXPECT_EQ(command.size(), 42U);
    EXPECT_EQ(Bytes(command.begin(), command.begin() + 6), hex("33 BB 00 00 06 01")) << head;
  }
  for (const char* data : {"large_data", "small_data"}) {
    const auto& commands = sections.at(data);
    ASSERT_EQ(commands.size(), 23U) << data;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      // A data command is 29 bytes longer than its chunk: 512 + 29 = 541, and the last chunk of
      // 336 bytes gives 365.
      EXPECT_EQ(commands[i].size(), i + 1 < commands.size() ? 541U : 365U) << data << " " << i;
      EXPECT_EQ(Bytes(commands[i].begin(), commands[i].begin() + 6), hex("33 BB 00 00 07 01")) << data << " " << i;
    }
  }

  // Another DID addresses every font command to it.
  SenderRig other(DestId{0x12, 0x34}, /*synthetic_font=*/false);
  for (const auto& [name, commands] : other.sender.load_embedded_font_commands()) {
    for (const auto& command : commands) {
      EXPECT_EQ(Bytes(command.begin(), command.begin() + 2), hex("12 34")) << name;
    }
  }
}

TEST(EmbeddedFont, UnitReceivesBothFontsWithTheListedGlyphs) {
  SenderRig rig(PFP_DEST_DEFAULT, /*synthetic_font=*/false);
  rig.sender.start();
  EXPECT_EQ(rig.unit->written_count(), 462U);
  ASSERT_TRUE(rig.display.problems().empty()) << rig.display.problems().front();

  // Each data command's chunk follows the previous one.
  const auto commands = rig.display.commands();
  for (std::size_t i = 0; i < 48; ++i) {
    const Bytes& command = commands[i];
    // Commands 0 and 24 are the heads, so i = 1 and i = 25 both carry chunk 0.
    const bool head = i == 0 || i == 24;
    const std::uint32_t slot = i < 24 ? 1 : 2;
    EXPECT_EQ(command[17], slot) << i;
    if (head) continue;
    const std::size_t chunk_index = i < 24 ? i - 1 : i - 25;
    // These fields are little-endian. Chunk 22 starts at 22 * 512 = 11264 and ends at 11600, which
    // is 116 records of 100 bytes.
    const std::uint32_t offset = command[21] | (command[22] << 8) | (command[23] << 16);
    const std::uint32_t length = command[25] | (command[26] << 8);
    EXPECT_EQ(offset, chunk_index * 512) << i;
    EXPECT_EQ(length, chunk_index == 22 ? 336U : 512U) << i;
  }

  const auto code_points = font_code_points();
  for (std::uint32_t slot : {1U, 2U}) {
    SCOPED_TRACE(slot);
    const auto head = rig.display.font_head(slot);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->glyph_width, 23);
    EXPECT_EQ(head->glyph_height, 32);
    EXPECT_EQ(head->record_size, 100U);
    EXPECT_EQ(head->record_count, 116U);
    // This is 25 bytes more than the records alone.
    EXPECT_EQ(head->total_size, 11625U);

    const auto glyphs = rig.display.glyphs(slot);
    ASSERT_EQ(glyphs.size(), 116U);
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(glyphs[i].code_point, code_points[i]);
      const auto [first, last] = lit_rows(glyphs[i]);
      // Entries with code point 0 and the space must be blank; any other glyph needs at least one
      // lit pixel.
      const bool printable = code_points[i] != 0 && code_points[i] != U' ';
      EXPECT_EQ(first >= 0, printable);
      for (std::uint32_t row : glyphs[i].rows) EXPECT_EQ(row & 1U, 0U);  // only 23 columns
    }
    // Capitals stand on row 28; large ones start on row 3, small ones on row 10.
    for (char32_t capital : {U'E', U'H'}) {
      // The glyph table starts at the space, so E (0x45) is glyph 37.
      const auto [first, last] = lit_rows(glyphs[static_cast<std::size_t>(capital - 0x20)]);
      EXPECT_EQ(first, slot == 1 ? 3 : 10);
      EXPECT_EQ(last, 28);
    }
  }
}

}  // namespace
}  // namespace larkspan::testing
