/*
 * Checks how screen text turns into the bytes sent to the unit. PSX lines and colour lines become
 * 336 display cells, each cell becomes two attribute bytes plus its UTF-8 character, and the
 * joined bytes are cut into 64-byte reports. Some tests look at one stage alone; others send whole
 * screens through a virtual unit and compare the cells it decodes, or the pixels it draws, with
 * what went in. The helpers that place coloured text directly in cells are covered as well.
 */
#include <gtest/gtest.h>

#include "cdu_fixtures.h"
#include "core/utf8.h"

namespace larkspan::testing {
namespace {

DisplayCell cell(char32_t c, char color, bool small = false, bool inverted = false) {
  return DisplayCell{c, color, small, inverted};
}

// The stream carried by screen data reports: bytes 1-63 of each.
Bytes screen_stream(const std::vector<Bytes>& reports) {
  // Checks the size and the leading F2 of each report on the way.
  Bytes out;
  for (const auto& report : reports) {
    EXPECT_EQ(report.size(), 64U);
    EXPECT_EQ(report[0], 0xF2);
    out.insert(out.end(), report.begin() + 1, report.end());
  }
  return out;
}

TEST(ScreenEncoding, BlankScreenIsSixteenFullReports) {
  SenderRig rig;
  rig.sender.force_blank_display();
  const auto written = rig.unit->written();
  ASSERT_EQ(written.size(), 16U);
  // 336 cells of 3 bytes make 1008, exactly 16 reports of 63 bytes, so there is no padding. The
  // first and last cells carry marks: 43 and 44 instead of 42.
  const Bytes expected = concat({hex("43 00 20"), repeat(hex("42 00 20"), 334), hex("44 00 20")});
  EXPECT_EQ(screen_stream(written), expected);
  EXPECT_EQ(Bytes(written.front().begin(), written.front().begin() + 7), hex("F2 43 00 20 42 00 20"));
  EXPECT_EQ(Bytes(written.back().end() - 6, written.back().end()), hex("42 00 20 44 00 20"));
  EXPECT_EQ(display_to_bytes(make_blank_display()), expected);
}

TEST(ScreenEncoding, SingleCellsInTheMiddleOfAScreen) {
  struct Case {
    DisplayCell cell;
    const char* bytes;
  };
  // The two attribute bytes form a little-endian number: 33 per colour index, plus 363 for small.
  // White has index 2, so it is 0x42; green has 4, so large is 0x84 and small is 132 + 363 = 495 =
  // 0x01EF. Inverted white is 0x5D, and the same 363 makes it 0x01C8 when small.
  const std::vector<Case> cases{
      {cell(U'A', 'g'), "84 00 41"},
      {cell(U'A', 'g', true), "EF 01 41"},
      {cell(U' ', 'w', false, true), "5D 00 20"},
      {cell(U'\u00B0', 'w'), "42 00 C2 B0"},
      {cell(U'\u2192', 'c', true), "CE 01 E2 86 92"},
      {cell(U'A', 'w', true, true), "C8 01 41"},
      {cell(U'A', 'a'), "21 00 41"},  // amber: color index 1, not the black background
      {cell(U'A', 'A'), "21 00 41"},
      {cell(U'A', 'x'), "29 01 41"},  // unknown letter: the "e" entry
      {cell(U'A', 'k'), "4A 01 41"},
      {cell(U'\u2588', 'w'), "42 00 E2 96 88"},
      {cell(0, 'w'), "42 00 20"},  // an empty character is sent as a space
      {cell(U'\U0001F600', 'w'), "42 00 F0 9F 98 80"},
      {cell(char32_t{0xD800}, 'w'), "42 00 3F"},  // cannot be encoded: "?"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Position 100 of 336 is neither first nor last, so no mark is added.
    EXPECT_EQ(cell_to_bytes(c.cell, 100, 336), hex(c.bytes));
  }
}

TEST(ScreenEncoding, FirstAndLastCellsAreMarked) {
  const DisplayCell a = cell(U'A', 'g');
  // The first cell adds 1 to the attribute and the last adds 2: green 84 becomes 85 or 86, and
  // small green 01EF becomes 01F1.
  EXPECT_EQ(cell_to_bytes(a, 0, 336), hex("85 00 41"));
  EXPECT_EQ(cell_to_bytes(a, 335, 336), hex("86 00 41"));
  EXPECT_EQ(cell_to_bytes(a, 0, 1), hex("85 00 41"));  // a one-cell screen gets only the first mark
  EXPECT_EQ(cell_to_bytes(cell(U'A', 'g', true), 335, 336), hex("F1 01 41"));
}

TEST(ScreenEncoding, ScreenWithOneDegreeSignNeedsSeventeenReports) {
  SenderRig rig;
  rig.start_and_clear();
  // The o is sent as a degree sign, which takes two bytes in UTF-8. That makes 1009 bytes, one
  // more than 16 reports hold.
  rig.sender.send_lines({"", "", "", "", "", "", "", "", "", "", "12o"}, std::nullopt);
  const auto written = rig.unit->written();
  ASSERT_EQ(written.size(), 17U);
  // Called for its checks on each report; the stream itself is not needed.
  screen_stream(written);
  EXPECT_EQ(display_to_bytes(rig.display.screen()).size(), 1009U);
  // The single byte left over is the space of the last cell.
  EXPECT_EQ(written.back(), report64(hex("F2 20")));
  EXPECT_EQ(rig.display.row_text(10), utf8_encode(U"12\u00B0                     "));
}

// A screen case: PSX lines and color lines, the CDU color, and cells the result must hold.
struct ScreenCase {
  const char* name;
  std::vector<std::string> lines;
  std::optional<std::vector<std::string>> colors;
  char cdu_color;
  std::vector<std::pair<int, DisplayCell>> expected;  // (cell index, cell)
};

// Rows and columns count from 0, so at(13, 0) is cell 312, the start of the last row.
int at(int row, int column) { return row * 24 + column; }

// A row's text padded to 24 characters, followed by its size marks.
std::string marks(std::string text, const std::string& sizes) {
  // Only pads and never cuts. The length is in bytes, so text with characters outside ASCII must
  // already be 24 characters long.
  text.resize(std::max<std::size_t>(text.size(), 24), ' ');
  return text + sizes;
}

std::vector<ScreenCase> screen_cases() {
  const std::string row24 = "ABCDEFGHIJKLMNOPQRSTUVWX";
  std::vector<ScreenCase> cases;
  // Without size marks rows 0 and 2 are large and row 1 is small. Row 13 stays blank, as no line
  // was given for it.
  cases.push_back({"short lines padded; default sizes",
                   {"AB", "CD", "EF"},
                   std::nullopt,
                   'w',
                   {{at(0, 0), cell(U'A', 'w')},
                    {at(0, 2), cell(U' ', 'w')},
                    {at(1, 0), cell(U'C', 'w', true)},
                    {at(2, 1), cell(U'F', 'w')},
                    {at(13, 0), cell(U' ', 'w')}}});
  // Row 13 is large although rows 1 and 11, odd as well, are small.
  cases.push_back({"row 13 is large and row 11 small by default",
                   {"", "", "", "", "", "", "", "", "", "", "", "S", "", "L"},
                   std::nullopt,
                   'w',
                   {{at(11, 0), cell(U'S', 'w', true)}, {at(13, 0), cell(U'L', 'w')}}});
  // Row 1 would be small by default, so this shows that one mark is stretched over the whole row.
  cases.push_back({"25th character + makes the whole row large",
                   {"", marks(row24, "+")},
                   std::nullopt,
                   'w',
                   {{at(1, 0), cell(U'A', 'w')}, {at(1, 23), cell(U'X', 'w')}}});
  // With "+-+" column 1 is small, column 2 is large, and the last mark carries on to column 23.
  cases.push_back({"size marks per column, padded with the last one",
                   {marks(row24, "+-+"), marks(row24, "-+")},
                   std::nullopt,
                   'w',
                   {{at(0, 0), cell(U'A', 'w')},
                    {at(0, 1), cell(U'B', 'w', true)},
                    {at(0, 2), cell(U'C', 'w')},
                    {at(0, 23), cell(U'X', 'w')},
                    {at(1, 0), cell(U'A', 'w', true)},
                    {at(1, 23), cell(U'X', 'w')}}});
  // Only the first 24 size marks count, so the row stays small in spite of the + marks after them.
  // Colours past column 23 are dropped in the same way.
  cases.push_back(
      {"over-long lines are cut; lines after the 14th are ignored",
       {marks(row24, std::string(24, '-') + "+++EXTRA"), "", "", "", "", "", "", "", "", "", "", "", "", "",
        "FIFTEENTH"},
       std::vector<std::string>{std::string(24, 'g') + "rrrr"},
       'w',
       {{at(0, 0), cell(U'A', 'g', true)}, {at(0, 23), cell(U'X', 'g', true)}, {at(13, 0), cell(U' ', 'w')}}});
  // Left in place, the line end would take the 25th character, where size marks begin.
  cases.push_back({"line ends are removed before the size marks are read",
                   {row24 + "\r\n", marks(row24, "+\r\n")},
                   std::nullopt,
                   'w',
                   {{at(0, 5), cell(U'F', 'w')}, {at(1, 5), cell(U'F', 'w')}}});
  // This form is special: elsewhere a space in a colour line stands for the column it is in, as a
  // later case shows.
  cases.push_back({"colour line of two spaces and g colours the row from column 0",
                   {"ABC"},
                   std::vector<std::string>{"  g"},
                   'w',
                   {{at(0, 0), cell(U'A', 'g')}, {at(0, 2), cell(U'C', 'g')}}});
  // b gives the cell colour o, while x and the unknown Z both fall back to the CDU colour, here w.
  cases.push_back({"colours per column incl. amber, PSX b as blue, upper case letters",
                   {"ACGMRWBXZ"},
                   std::vector<std::string>{"acgmrwbxZ"},
                   'w',
                   {{at(0, 0), cell(U'A', 'a')},
                    {at(0, 1), cell(U'C', 'c')},
                    {at(0, 2), cell(U'G', 'g')},
                    {at(0, 3), cell(U'M', 'm')},
                    {at(0, 4), cell(U'R', 'r')},
                    {at(0, 5), cell(U'W', 'w')},
                    {at(0, 6), cell(U'B', 'o')},
                    {at(0, 7), cell(U'X', 'w')},
                    {at(0, 8), cell(U'Z', 'w')},
                    {at(0, 20), cell(U' ', 'w')}}});
  // The space leaves column 1 in the CDU colour, and the last letter, G, carries on to column 3.
  cases.push_back({"upper case colour letters and spaces in colour lines",
                   {"ABCD"},
                   std::vector<std::string>{"A G"},
                   'w',
                   {{at(0, 0), cell(U'A', 'a')},
                    {at(0, 1), cell(U'B', 'w')},
                    {at(0, 2), cell(U'C', 'g')},
                    {at(0, 3), cell(U'D', 'g')}}});
  // Inverted letters keep the size of their row or mark, while inverted blanks are large in any
  // case. The last y also carries on over the blanks up to column 23.
  cases.push_back({"y inverts letters white and blanks large, even when marked small",
                   {marks("ABC _D", "------"), "", "ABC"},
                   std::vector<std::string>{"yyyyyy", "", "Ygg"},
                   'w',
                   {{at(0, 0), cell(U'A', 'w', true, true)},
                    {at(0, 2), cell(U'C', 'w', true, true)},
                    {at(0, 3), cell(U' ', 'w', false, true)},
                    {at(0, 4), cell(U' ', 'w', false, true)},
                    {at(0, 5), cell(U'D', 'w', true, true)},
                    {at(0, 23), cell(U' ', 'w', false, true)},
                    {at(2, 0), cell(U'A', 'w', false, true)},
                    {at(2, 1), cell(U'B', 'g')}}});
  cases.push_back({"substitutions: o b l r become degree, box and arrows; O stays; _ is blank",
                   {"obl_rO", "", "", "", "", "", "", "", "", "", "", "", "", "xyz"},
                   std::nullopt,
                   'w',
                   {{at(0, 0), cell(U'\u00B0', 'w')},
                    {at(0, 1), cell(U'\u2610', 'w')},
                    {at(0, 2), cell(U'\u2190', 'w')},
                    {at(0, 3), cell(U' ', 'w')},
                    {at(0, 4), cell(U'\u2192', 'w')},
                    {at(0, 5), cell(U'O', 'w')},
                    {at(13, 0), cell(U'x', 'w')}}});
  // An empty colour line gives the CDU colour. Blank cells without inversion are stored as large
  // and white, so row 1 column 3 is neither green nor small.
  cases.push_back({"CRT colour g with no colour lines; x takes the CDU colour",
                   {"ABC", "DEF"},
                   std::vector<std::string>{"", "xcx"},
                   'g',
                   {{at(0, 0), cell(U'A', 'g')},
                    {at(1, 0), cell(U'D', 'g', true)},
                    {at(1, 1), cell(U'E', 'c', true)},
                    {at(1, 2), cell(U'F', 'g', true)},
                    {at(1, 3), cell(U' ', 'w')}}});
  // The literal is split after \xFF because the A would otherwise be read as part of the escape.
  // The stray byte takes one cell of its own as the replacement character.
  cases.push_back({"characters are counted as code points",
                   {marks(utf8_encode(U"\u0394\u2588\u25B2ABCDEFGHIJKLMNOPQRSTU"), "+-"),
                    "\xFF"
                    "A"},
                   std::vector<std::string>{"m"},
                   'w',
                   {{at(0, 0), cell(U'\u0394', 'm')},
                    {at(0, 1), cell(U'\u2588', 'm', true)},
                    {at(0, 23), cell(U'U', 'm', true)},
                    {at(1, 0), cell(REPLACEMENT_CHARACTER, 'w', true)},
                    {at(1, 1), cell(U'A', 'w', true)}}});
  cases.push_back({"no lines at all", {}, std::nullopt, 'w', {{at(0, 0), cell(U' ', 'w')}}});
  return cases;
}

TEST(ScreenEncoding, LinesBecomeCellsAndSurviveTheTripThroughTheUnit) {
  SenderRig rig;
  rig.start_and_clear();
  for (const auto& c : screen_cases()) {
    SCOPED_TRACE(c.name);
    const auto cells = lines_to_display_cells(c.lines, c.colors, c.cdu_color);
    ASSERT_EQ(cells.size(), 336U);
    for (const auto& [index, expected] : c.expected)
      EXPECT_EQ(cells[static_cast<std::size_t>(index)], expected) << index;

    // send_lines is not given the CDU colour, so it must be set in the runtime state first to
    // match the one passed to lines_to_display_cells.
    rig.runtime.set_from_qi248(true, c.cdu_color == 'w');
    const int before = rig.display.screens_received();
    rig.sender.send_lines(c.lines, c.colors);
    // One call must deliver exactly one complete screen. The count is read anew per case because
    // the rig is shared by all of them.
    EXPECT_EQ(rig.display.screens_received(), before + 1);
    // The unit has to decode the bytes back into the same cells, so no colour, size or character
    // may be lost on the way.
    EXPECT_EQ(rig.display.screen(), cells);
  }
  EXPECT_TRUE(rig.display.problems().empty()) << rig.display.problems().front();
}

TEST(ScreenEncoding, NormalizeOnlyTouchesFourLowerCaseLetters) {
  EXPECT_EQ(normalize_psx_display_char(U'o'), U'\u00B0');
  EXPECT_EQ(normalize_psx_display_char(U'b'), U'\u2610');
  EXPECT_EQ(normalize_psx_display_char(U'l'), U'\u2190');
  EXPECT_EQ(normalize_psx_display_char(U'r'), U'\u2192');
  for (char32_t c : {U'O', U'B', U'L', U'R', U'a', U'z', U'_', U'\u00B0'}) EXPECT_EQ(normalize_psx_display_char(c), c);
}

TEST(ScreenEncoding, ColoredTextRunsOnAndSkipsCellsOutsideTheScreen) {
  auto screen = make_blank_display();
  // The colours take turns per character, r g r g r, so C in column 23 is red and D is green.
  put_colored_text(screen, 0, 21, U"ABCDE", "rg");
  EXPECT_EQ(screen[21], cell(U'A', 'r'));
  EXPECT_EQ(screen[23], cell(U'C', 'r'));
  EXPECT_EQ(screen[24], cell(U'D', 'g'));  // no wrap check: the index runs on into row 1
  EXPECT_EQ(screen[25], cell(U'E', 'r'));

  // X and Y land on cells 334 and 335; Z would be cell 336 and is dropped.
  put_colored_text(screen, 13, 22, U"XYZ", "c", true);
  EXPECT_EQ(screen[334], cell(U'X', 'c', true));
  EXPECT_EQ(screen[335], cell(U'Y', 'c', true));

  // Row -1, column 22 is index -2, so P and Q fall before the screen, the space lands on cell 0
  // and R on cell 1. R gets the fourth colour because dropped characters use up colours too.
  put_colored_text(screen, -1, 22, U"PQ R", "mgyc");
  EXPECT_EQ(screen[0], cell(U' ', 'w'));
  EXPECT_EQ(screen[1], cell(U'R', 'c'));  // the cycle advances on spaces too

  auto centred = make_blank_display();
  // 26 letters are cut to 24, so Y and Z don't spill into row 3.
  put_centered_colored_text(centred, 2, U"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "w");
  EXPECT_EQ(centred[at(2, 0)].character, U'A');
  EXPECT_EQ(centred[at(2, 23)].character, U'X');
  EXPECT_EQ(centred[at(3, 0)], cell(U' ', 'w'));
  put_centered_colored_text(centred, 4, U"ABC", "w");
  // (24 - 3) / 2 is rounded down to column 10.
  EXPECT_EQ(centred[at(4, 10)].character, U'A');
}

TEST(ScreenEncoding, WelcomeTitleCutAfterTwentyFourCharacters) {
  // With a version this long the title fills row 5 from edge to edge, and row 6 must stay blank.
  const auto screen = welcome_screen("1.54.3-a-very-long-build-name");
  EXPECT_EQ(screen[at(5, 0)].character, U'B');
  EXPECT_EQ(screen[at(5, 23)].character, U'o');
  EXPECT_EQ(screen[at(6, 0)], cell(U' ', 'w'));
}

// The unit draws amber characters in amber on the black background, inverse video as white
// on grey, and small characters with the small font.
TEST(ScreenRendering, PaletteDrivesWhatTheUnitShows) {
  SenderRig rig;
  rig.start_and_clear();
  // Row 1 is small by default, so its B is both small and inverted.
  rig.sender.send_lines({"A", "B", "C"}, std::vector<std::string>{"a", "y", "c"});
  const VirtualPicture image = rig.display.render(1);
  const int margin = VirtualDisplay::MARGIN;
  auto pixel = [&](int row, int column, int x, int y) {
    // A cell is 23 pixels wide and 32 high, and x and y count from its top left corner.
    return image.at(margin + column * 23 + x, margin + row * 32 + y);
  };
  EXPECT_EQ(pixel(0, 0, 10, 15), 0xFFA500U);  // lit: amber
  EXPECT_EQ(pixel(0, 0, 0, 15), 0x000000U);   // unlit column: background
  EXPECT_EQ(pixel(1, 0, 10, 15), 0xFFFFFFU);  // inverted small: white on grey
  EXPECT_EQ(pixel(1, 0, 10, 5), 0x777777U);   // above the small glyph
  EXPECT_EQ(pixel(2, 0, 10, 5), 0x00FFFFU);   // large font starts on row 3
}

}  // namespace
}  // namespace larkspan::testing
