// What the window's screen view is drawn from: every page the display sender draws reaches its
// listener exactly as the unit decodes it, a display without a unit composes the same pages,
// and the program's glyphs and colors are those the unit gets.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cdu/cdu_fixtures.h"
#include "cdu/screen_glyphs.h"
#include "cdu/screen_only_display.h"
#include "core/app_info.h"

namespace larkspan::testing {
namespace {

// The pages the display draws, in order, as the listener receives them.
struct PageLog {
  std::vector<std::vector<DisplayCell>> pages;
  // The lambda points back at this log, so the log must stay where it is while pages can still be
  // drawn. The cells are copied, so a stored page does not change with later draws.
  ScreenListener listener() {
    return [this](const std::vector<DisplayCell>& cells) { pages.push_back(cells); };
  }
};

std::vector<std::string> page_lines() {
  std::vector<std::string> lines;
  lines.reserve(14);
  for (int row = 0; row < 14; ++row) lines.push_back("LINE " + std::to_string(row) + " o b l r _x");
  // Row 3 has 17 characters, gets 7 blanks to reach column 24 and then 24 dashes, 48 in all. The
  // subtraction is unsigned, so the text must not be longer than 24.
  lines[3] += std::string(24 - lines[3].size(), ' ') + std::string(24, '-');  // small
  return lines;
}

// Each screen operation the link and the bridge use, applied to a display.
struct PageCase {
  const char* name;
  // Takes the base class, so one case can drive both the sender and the display without a unit.
  std::function<void(CduDisplay&)> draw;
};

std::vector<PageCase> page_cases() {
  // Five entries for fourteen rows, with 3, 1, 21, 0 and 3 letters, so rows with too few colors or
  // none are drawn as well.
  const std::vector<std::string> colors{"  g", "y", "wwwcccmmmrrraaabbbxxx", "", "yyy"};
  return {
      {"welcome screen", [](CduDisplay& d) { d.show_welcome_screen(VERSION, 0); }},
      {"link state", [](CduDisplay& d) { d.show_welcome_screen_with_status(VERSION, "WAITING FOR PSX", 'a'); }},
      {"frame without colors", [](CduDisplay& d) { d.send_lines(page_lines(), std::nullopt); }},
      {"frame with colors", [colors](CduDisplay& d) { d.send_lines(page_lines(), colors); }},
      {"brightness bar",
       [](CduDisplay& d) {
         std::vector<std::string> lines = page_lines();
         // U+2588 takes three bytes in UTF-8, so this row has more bytes than columns and shows up
         // any code that counts one as the other.
         lines[13] = "\u2588\u2588\u2588\u2588\u2588\u2588                  ";
         d.send_lines(lines, std::nullopt);
       }},
      {"blank at shutdown", [](CduDisplay& d) { d.force_blank_display(); }},
  };
}

TEST(ScreenListener, EveryPageTheSenderDrawsReachesItAsTheUnitDecodesIt) {
  SenderRig rig;
  PageLog log;
  rig.sender.set_screen_listener(log.listener());
  rig.sender.start();
  for (const auto& c : page_cases()) {
    SCOPED_TRACE(c.name);
    // Counted anew for each case, so a page drawn earlier, such as one at start, does not upset
    // the check for exactly one new page.
    const std::size_t before = log.pages.size();
    c.draw(rig.sender);
    ASSERT_EQ(log.pages.size(), before + 1);
    EXPECT_EQ(log.pages.back(), rig.display.screen()) << "cell by cell, as the unit shows it";
  }
  EXPECT_TRUE(rig.display.problems().empty());
}

TEST(ScreenListener, NothingBeforeStartAsOnTheUnit) {
  SenderRig rig;
  PageLog log;
  rig.sender.set_screen_listener(log.listener());
  // A frame and a welcome screen are both tried; a listener served before the unit would show a
  // page the unit does not have.
  rig.sender.send_lines(page_lines(), std::nullopt);
  rig.sender.show_welcome_screen(VERSION, 0);
  EXPECT_TRUE(log.pages.empty());
  EXPECT_EQ(rig.display.screens_received(), 0);
}

TEST(ScreenOnlyDisplay, ComposesTheSamePagesAsTheSenderAndWritesNothing) {
  SenderRig rig;
  PageLog sent;
  rig.sender.set_screen_listener(sent.listener());
  rig.sender.start();
  PageLog shown;
  // Shares the rig's runtime and clock with the sender, so the runtime change below reaches both.
  ScreenOnlyDisplay alone(shown.listener(), rig.runtime, rig.clock);
  alone.send_lines(page_lines(), std::nullopt);
  EXPECT_TRUE(shown.pages.empty()) << "nothing before start";
  alone.start();
  rig.runtime.set_from_qi248(true, false);  // a CRT unit: both read the runtime color ("g")
  for (const auto& c : page_cases()) {
    SCOPED_TRACE(c.name);
    c.draw(rig.sender);
    c.draw(alone);
    // Compares the totals, so a page that just one of the two drew, at start or in a case, fails
    // here.
    ASSERT_EQ(shown.pages.size(), sent.pages.size());
    EXPECT_EQ(shown.pages.back(), sent.pages.back());
  }
  // Stopping has to draw a blank page last, or the view would go on showing the old one.
  alone.stop();
  EXPECT_EQ(shown.pages.back(), make_blank_display());
}

TEST(ScreenOnlyDisplay, TheWelcomeScreenWaitsOnTheClock) {
  FakeClock clock;
  RuntimeConfig runtime;
  // The listener is empty, so drawing must also work with nobody listening.
  ScreenOnlyDisplay alone({}, runtime, clock);
  alone.start();
  const double before = clock.now();
  alone.show_welcome_screen(VERSION, 3.0);
  EXPECT_DOUBLE_EQ(clock.now() - before, 3.0);
}

TEST(ScreenGlyphs, TheProgramsGlyphsAreThoseTheUnitIsGiven) {
  SenderRig rig(PFP_DEST_DEFAULT, false);  // the embedded font container
  rig.sender.start();
  const ScreenFonts& fonts = ScreenFonts::embedded();
  for (const bool small : {false, true}) {
    SCOPED_TRACE(small ? "small" : "large");
    std::size_t drawn = 0;
    for (const VirtualGlyph& unit_glyph : rig.display.glyphs(small ? 2 : 1)) {
      const ScreenGlyph* glyph = fonts.find(unit_glyph.code_point, small);
      if (unit_glyph.code_point == 0) continue;  // the empty records at the end
      ASSERT_NE(glyph, nullptr) << "U+" << std::hex << static_cast<std::uint32_t>(unit_glyph.code_point);
      ++drawn;
      for (int y = 0; y < GLYPH_HEIGHT; ++y) {
        for (int x = 0; x < GLYPH_WIDTH; ++x) {
          // Bit 23 of a row is its leftmost pixel: x = 0 reads bit 23, x = 5 reads bit 18.
          const bool lit = ((unit_glyph.rows[static_cast<std::size_t>(y)] >> (23 - x)) & 1U) != 0;
          ASSERT_EQ(glyph->pixel(x, y), lit) << "U+" << std::hex << static_cast<std::uint32_t>(unit_glyph.code_point)
                                             << std::dec << " at " << x << "," << y;
        }
      }
    }
    // The first count proves that the loop did compare glyphs, the second that the program has no
    // more of them than the unit.
    EXPECT_EQ(drawn, 110u);
    EXPECT_EQ(fonts.glyph_count(small), 110u);
  }
  EXPECT_EQ(fonts.find(U'\u4E00', false), nullptr);
}

TEST(ScreenGlyphs, ColorsAreThePaletteTheUnitIsGiven) {
  SenderRig rig;
  rig.sender.start();
  const auto rgb = [&](int group, int entry) {
    const auto value = rig.display.palette_entry(group, entry);  // blue, green, red, alpha
    // EXPECT rather than ASSERT, because the lambda returns a value and ASSERT needs a void
    // function. The bytes 00, A5, FF become 0xFFA500.
    EXPECT_TRUE(value.has_value());
    return value ? (std::uint32_t{(*value)[2]} << 16) | (std::uint32_t{(*value)[1]} << 8) | (*value)[0] : 0U;
  };
  for (const char letter : std::string("awcgmryoek")) {
    SCOPED_TRACE(std::string(1, letter));
    // Dividing by the step turns the format value into a color index; color 0 is entry 4 of group
    // 2.
    const int index = format_value_for_color(letter) / COLOR_STEP;
    EXPECT_EQ(screen_color_rgb(letter), rgb(2, 4 + index));
  }
  // Fixed values, so that the two tables cannot agree on a wrong color unnoticed.
  EXPECT_EQ(screen_color_rgb('w'), 0xFFFFFFU);
  EXPECT_EQ(screen_color_rgb('a'), 0xFFA500U);
  EXPECT_EQ(screen_color_rgb('x'), screen_color_rgb('e')) << "an unknown letter, as the unit encodes it";
  EXPECT_EQ(screen_background_rgb(false), rgb(3, 15));
  EXPECT_EQ(screen_background_rgb(true), rgb(3, 15 + INVERTED_BACKGROUND_INDEX));
}

TEST(ScreenGlyphs, ADamagedContainerIsAFontError) {
  try {
    ScreenFonts fonts("UEZQRjE=");  // "PFPF1" and no sections
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::Font);
  }
}

}  // namespace
}  // namespace larkspan::testing
