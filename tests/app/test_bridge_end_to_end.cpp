// The whole bridge: the bridge routine with the real lights controller, display sender and PSX
// link, against the virtual unit (with its display decoder) and the PSX stand-in on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "bridge_rig.h"
#include "cdu/screen_encoding.h"
#include "core/status_log.h"
#include "core/utf8.h"
#include "support/log_recorder.h"
#include "support/wait.h"

namespace larkspan::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

class EndToEndTest : public ::testing::Test {
 protected:
  // Starts the bridge and waits until it has connected to the stand-in.
  void start_bridge() {
    rig.start();
    ASSERT_TRUE(psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0));
    ASSERT_TRUE(eventually([this] { return logs.contains("└─────────────────────────────┘"); }, 5.0));
  }

  void press(std::pair<int, int> key) { rig.press(key); }

  // Sends the 14 screen lines (and color lines) of a CDU whose first screen variable is q0.
  void send_screen(int q0, const std::vector<std::string>& lines, int color_q0 = 0,
                   const std::vector<std::string>& colors = {}) {
    // Everything goes out in one send, so that it reaches the bridge as a single burst. With q0 =
    // 62, 14 lines become Qs62 to Qs75. Without colors no color line is sent and color_q0 has no
    // effect.
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
      text += "Qs" + std::to_string(q0 + static_cast<int>(i)) + "=" + lines[i] + "\n";
    for (std::size_t i = 0; i < colors.size(); ++i) {
      text += "Qs" + std::to_string(color_q0 + static_cast<int>(i)) + "=" + colors[i] + "\n";
    }
    ASSERT_TRUE(psx.send(text));
  }

  // The text must be the full row of 24 cells, trailing spaces included, which is why callers pad
  // it: "TEXT" needs 20 spaces.
  bool wait_for_row(int row, const std::string& text, double timeout = 3.0) {
    return eventually([&] { return display.row_text(row) == text; }, timeout);
  }

  // Declared before the rig, so that it records from before the bridge exists until after the
  // rig's destructor has stopped the bridge thread.
  LogRecorder logs;
  BridgeRig rig;
  // These refer into `rig` and so have to be declared after it.
  PsxStandIn& psx = rig.psx;
  VirtualHidBackend& backend = rig.backend;
  VirtualDisplay& display = rig.display;
  RuntimeConfig& runtime = rig.bridge.runtime();
};

TEST_F(EndToEndTest, StartUpLightsFontsWelcomeThenTheClientNameLineFirst) {
  start_bridge();
  const auto written = backend.unit->written();
  // The lights' seven messages come first: both backlights at step 16, then five lights off.
  const std::vector<Bytes> lights = {
      {0x02, 0x33, 0xBB, 0, 0, 0x03, 0x49, 0x01, 0xB4, 0, 0, 0, 0, 0},
      {0x02, 0x33, 0xBB, 0, 0, 0x03, 0x49, 0x00, 0xB4, 0, 0, 0, 0, 0},
      {0x02, 0x33, 0xBB, 0, 0, 0x03, 0x49, 0x03, 0x00, 0, 0, 0, 0, 0},
      {0x02, 0x33, 0xBB, 0, 0, 0x03, 0x49, 0x04, 0x00, 0, 0, 0, 0, 0},
      {0x02, 0x33, 0xBB, 0, 0, 0x03, 0x49, 0x05, 0x00, 0, 0, 0, 0, 0},
      {0x02, 0x33, 0xBB, 0, 0, 0x03, 0x49, 0x06, 0x00, 0, 0, 0, 0, 0},
      {0x02, 0x33, 0xBB, 0, 0, 0x03, 0x49, 0x07, 0x00, 0, 0, 0, 0, 0},
  };
  // At least 469 reports are needed before the ranges below may be indexed, so this has to be an
  // ASSERT.
  ASSERT_GE(written.size(), 7u + 462u);
  EXPECT_EQ(std::vector<Bytes>(written.begin(), written.begin() + 7), lights);
  // Then 462 command reports (fonts, color set-up, clear), then the welcome screen.
  for (std::size_t i = 7; i < 7 + 462; ++i) EXPECT_EQ(written[i][0], 0xF0) << i;
  EXPECT_TRUE(display.problems().empty()) << ::testing::PrintToString(display.problems());
  ASSERT_TRUE(display.font_head(1).has_value());
  ASSERT_TRUE(display.font_head(2).has_value());
  EXPECT_EQ(display.glyphs(1).size(), 116u);
  EXPECT_EQ(display.row_text(3), "        LARKSPAN        ");
  EXPECT_EQ(psx.line_texts(1).front(), "clientName=Larkspan - PFP7 CPT");
}

TEST_F(EndToEndTest, KeysOnTheUnitBecomeKeyLinesOfTheActiveCdu) {
  start_bridge();
  press({4, 6});  // "2"
  ASSERT_TRUE(psx.wait_for_line("Qh401=2", 3.0));
  press({9, 6});  // CLR: press and release codes
  ASSERT_TRUE(psx.wait_for_line("Qh401=-1", 3.0));
  // The release code was awaited, so the list can be compared from its end. "2" gives a single
  // line, while CLR gives 39 when pressed and -1 when released; a repeated or extra line among
  // these would fail the comparison.
  const auto lines = psx.line_texts(1);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"Qh401=2", "Qh401=39", "Qh401=-1"}));
}

TEST_F(EndToEndTest, ScreenLinesWithColorsBecomeOneFrameOnTheUnit) {
  start_bridge();
  std::vector<std::string> lines;
  std::vector<std::string> colors;
  for (int row = 0; row < 14; ++row) {
    // "ROW 3 abc_o" has 11 characters, so 13 of the 24 signs after it fill the row to 24 columns
    // and the other 11 lie beyond it as size marks.
    lines.push_back("ROW " + std::to_string(row) + " abc_o" + repeat(row % 2 ? "-" : "+", 24));
    // Seven colors serve 14 rows, so row 7 starts again at 'w'.
    colors.push_back(repeat(std::string(1, "wgcmrya"[row % 7]), 24));
  }
  lines[0].resize(24);  // no size marks: the row takes its default size
  // The welcome screen has already been counted, so only the increase from here on tells of the
  // new frame.
  const int screens_before = display.screens_received();
  const auto sent = std::chrono::steady_clock::now();
  send_screen(62, lines, 500, colors);
  ASSERT_TRUE(eventually([&] { return display.screens_received() > screens_before; }, 3.0));
  const double delay = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  // A frame sooner than 45 ms after the send would mean that the lines were not gathered before
  // drawing. The clock starts before the send, so the time sending takes is included.
  EXPECT_GE(delay, 0.045);
  // Leaves time for a second frame to turn up. Without the pause, the count below could pass too
  // early.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(display.screens_received(), screens_before + 1) << "one burst, one frame";
  EXPECT_EQ(display.screen(), lines_to_display_cells(lines, colors, 'w'));
  EXPECT_TRUE(display.problems().empty()) << ::testing::PrintToString(display.problems());
}

TEST_F(EndToEndTest, ScratchpadCommandSwitchesCduAndHoldsClrOnTheSource) {
  start_bridge();
  // The center CDU's page (Qs76 to Qs89) arrives while the left one is active. The switch must
  // then show it from what was stored, as it is not sent again.
  send_screen(76, std::vector<std::string>(14, "CENTER"));
  // Qs75 is the left CDU's last line, 62 + 13, its scratchpad. The command is in lower case here
  // and in upper case in the shutdown test.
  ASSERT_TRUE(psx.send("Qs75=cdu-c\n"));
  ASSERT_TRUE(psx.wait_for_line("Qh401=-1", 3.0));
  const auto lines = psx.lines();
  auto find = [&](const std::string& text) {
    for (const auto& line : lines) {
      if (line.text == text) return line.at;
    }
    return PsxStandIn::TimePoint{};
  };
  const double hold = std::chrono::duration<double>(find("Qh401=-1") - find("Qh401=39")).count();
  EXPECT_NEAR(hold, 1.0, 0.2);
  EXPECT_EQ(runtime.get_active_cdu(), "C");
  EXPECT_TRUE(wait_for_row(0, "CENTER" + std::string(18, ' ')));

  press({6, 1});  // "A" now goes to the center CDU
  EXPECT_TRUE(psx.wait_for_line("Qh402=10", 3.0));
}

TEST_F(EndToEndTest, LightsFollowTheActiveCdu) {
  start_bridge();
  const std::size_t before = backend.unit->written_count();
  // The inactive CDU's light goes first in the same send, so a report written for it would raise
  // the count to before + 2. The two lines also cover both line endings.
  ASSERT_TRUE(psx.send("Qi87=1\nQi86=1\r\n"));
  const Bytes exec_on = {0x02, 0x33, 0xBB, 0, 0, 0x03, 0x49, 0x07, 0x01, 0, 0, 0, 0, 0};
  ASSERT_TRUE(backend.unit->wait_until(
      [&](const auto& written) { return written.size() > before && written.back() == exec_on; }, 3.0));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(backend.unit->written_count(), before + 1) << "the inactive CDU's lights change nothing";
}

TEST_F(EndToEndTest, Qi248ChoosesColorsAndBlankingFollowsTheActiveCdu) {
  start_bridge();
  std::vector<std::string> lines(14, "TEXT");
  send_screen(62, lines, 500, std::vector<std::string>(14, "c"));
  ASSERT_TRUE(eventually([&] { return display.screen()[0].color == 'c'; }, 3.0));

  ASSERT_TRUE(psx.send("Qi248=8192\n"));  // next-generation FMC on a CRT unit: green, color lines unused
  ASSERT_TRUE(eventually([&] { return display.screen()[0].color == 'g'; }, 3.0));
  EXPECT_EQ(runtime.get_cdu_color(), "g");

  ASSERT_TRUE(psx.send("Qi248=" + std::to_string(0x80000) + "\n"));  // legacy FMC, LCD: color lines again
  // The color lines are not sent again, so cyan can only return if they were kept while green was
  // in force.
  ASSERT_TRUE(eventually([&] { return display.screen()[0].color == 'c'; }, 3.0));
  EXPECT_EQ(runtime.get_cdu_atc_altn(), 0);

  ASSERT_TRUE(psx.send("Qi90=1\n"));  // the inactive center CDU: stored only
  // Nothing is expected to change, so there is no event to wait for; the pause gives a wrong
  // blanking time to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(display.row_text(0).substr(0, 4), "TEXT");
  ASSERT_TRUE(psx.send("Qi89=1\n"));  // the active CDU blanks
  ASSERT_TRUE(wait_for_row(0, std::string(24, ' ')));
  ASSERT_TRUE(psx.send("Qi89=0\n"));
  // The page comes back without being sent again, so blanking must not discard the stored lines.
  ASSERT_TRUE(wait_for_row(0, "TEXT" + std::string(20, ' ')));
}

TEST_F(EndToEndTest, BrightnessKeyShowsTheBarForItsTime) {
  start_bridge();
  send_screen(62, std::vector<std::string>(14, "SCRATCH"));
  ASSERT_TRUE(wait_for_row(13, "SCRATCH" + std::string(17, ' ')));
  press({3, 2});  // BRT+: step 16 -> 17
  // The bar fills the whole scratchpad row: 18 blocks, 5 spaces and the plus sign make 24 cells.
  const std::string bar = utf8_encode(std::u32string(18, BRIGHTNESS_BLOCK)) + std::string(5, ' ') + "+";
  ASSERT_TRUE(wait_for_row(13, bar));
  const auto shown = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for_row(13, "SCRATCH" + std::string(17, ' '), 4.0));
  const double life = std::chrono::duration<double>(std::chrono::steady_clock::now() - shown).count();
  // Timing starts when the test first sees the bar, slightly after it was drawn, and ends when the
  // scratchpad is seen again. The tolerance of 0.3 s takes up both delays.
  EXPECT_NEAR(life, 2.2, 0.3);
  const Bytes screen_17 = {0x02, 0x33, 0xBB, 0, 0, 0x03, 0x49, 0x01, 0xBF, 0, 0, 0, 0, 0};
  const auto written = backend.unit->written();
  // The report is looked for anywhere in the list, since the bar's frames are written as well. The
  // value 0xBF belongs to step 17, where start-up at step 16 sent 0xB4.
  EXPECT_NE(std::find(written.begin(), written.end(), screen_17), written.end());
}

TEST_F(EndToEndTest, AboutOverlayHoldsTheWelcomeScreen) {
  start_bridge();
  send_screen(62, std::vector<std::string>(14, "PAGE ONE"));
  ASSERT_TRUE(wait_for_row(0, "PAGE ONE" + std::string(16, ' ')));
  auto link = rig.link();
  ASSERT_NE(link, nullptr);
  link->show_about_overlay();
  // Read without waiting, so show_about_overlay must have drawn before it returns. The same holds
  // for hide_about_overlay below.
  EXPECT_EQ(display.row_text(3), "        LARKSPAN        ");
  send_screen(62, std::vector<std::string>(14, "PAGE TWO"));
  // Long enough for the new page to be drawn if the overlay did not hold it back. The page must
  // still be stored, because hiding the overlay has to show it at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(display.row_text(3), "        LARKSPAN        ");
  link->hide_about_overlay();
  EXPECT_EQ(display.row_text(0), "PAGE TWO" + std::string(16, ' '));
}

TEST_F(EndToEndTest, ShutdownBlanksTheScreenLastAndSavesTheSettings) {
  start_bridge();
  send_screen(62, std::vector<std::string>(14, "BUSY"));
  ASSERT_TRUE(wait_for_row(0, "BUSY" + std::string(20, ' ')));
  ASSERT_TRUE(psx.send("Qs75=CDU-R\n"));
  // The switch has to be complete before the stop, or the settings could be saved with the CDU
  // that was active before.
  ASSERT_TRUE(eventually([&] { return runtime.get_active_cdu() == "R"; }, 3.0));
  // stop joins the bridge thread, so the log, the display and the settings file are final and can
  // be checked without waiting.
  rig.stop();
  EXPECT_EQ(logs.messages().back(), "[END]");
  EXPECT_EQ(display.screen(), make_blank_display());
  EXPECT_TRUE(backend.unit->closed());
  const std::string ini = read_file(rig.settings_file());
  EXPECT_NE(ini.find("ACTIVE_CDU = R"), std::string::npos) << ini;
  EXPECT_NE(ini.find("BRIGHTNESS = 16"), std::string::npos) << ini;
}

}  // namespace
}  // namespace larkspan::testing
