// The PSX link's state on the unit's bottom row, seen through the whole bridge: the cells the
// unit receives, decoded by the virtual display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge_rig.h"
#include "cdu/screen_encoding.h"
#include "core/app_info.h"
#include "core/utf8.h"
#include "psx/cdu_table.h"
#include "psx/psx_sender.h"
#include "support/log_recorder.h"
#include "support/wait.h"

namespace larkspan::testing {
namespace {

constexpr const char* WAITING = "WAITING FOR PSX";
constexpr const char* LOST = "PSX LINK LOST";

std::string padded(const std::string& text) { return text + std::string(24 - text.size(), ' '); }

constexpr std::ptrdiff_t COLUMNS = 24;

std::vector<DisplayCell> row_of(const std::vector<DisplayCell>& screen, std::ptrdiff_t row) {
  return {screen.begin() + row * COLUMNS, screen.begin() + (row + 1) * COLUMNS};
}

// The rows above the bottom one.
std::vector<DisplayCell> upper_rows(const std::vector<DisplayCell>& screen) {
  return {screen.begin(), screen.begin() + 13 * COLUMNS};
}

// The bottom row shows `text` from its first column in large amber letters, the rest blank.
::testing::AssertionResult bottom_row_shows(const std::vector<DisplayCell>& screen, const std::string& text) {
  const std::vector<DisplayCell> row = row_of(screen, 13);
  for (std::size_t k = 0; k < row.size(); ++k) {
    DisplayCell expected;  // a blank cell
    if (k < text.size() && text[k] != ' ') expected = {static_cast<char32_t>(text[k]), 'a', false, false};
    if (row[k] != expected) {
      return ::testing::AssertionFailure()
             << "column " << k << ": '" << utf8_encode(row[k].character) << "' colour " << row[k].color
             << (row[k].small ? " small" : "") << (row[k].inverted ? " inverted" : "") << ", expected '"
             << utf8_encode(expected.character) << "' colour " << expected.color;
    }
  }
  return ::testing::AssertionSuccess();
}

// The first cell of the upper rows where two screens differ, for a failure message.
std::string describe_difference(const std::vector<DisplayCell>& shown, const std::vector<DisplayCell>& expected) {
  for (std::size_t i = 0; i < std::size_t{13} * 24; ++i) {
    if (shown[i] == expected[i]) continue;
    return "row " + std::to_string(i / 24) + " column " + std::to_string(i % 24) + ": '" +
           utf8_encode(shown[i].character) + "' " + shown[i].color + (shown[i].small ? " small" : " large") +
           ", expected '" + utf8_encode(expected[i].character) + "' " + expected[i].color +
           (expected[i].small ? " small" : " large");
  }
  return "the upper rows match";
}

// A whole bridge on a rig whose settings get `extra_settings`, with debug lines on.
class LinkStateTest : public ::testing::Test {
 protected:
  void make_rig(const std::string& extra_settings = "") { rig = std::make_unique<BridgeRig>(extra_settings); }

  // Starts the bridge and waits until it has connected to the stand-in.
  void start_connected() {
    rig->start();
    ASSERT_TRUE(rig->psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0));
    ASSERT_TRUE(eventually([this] { return link_connected(); }, 5.0));
  }

  bool link_connected() const {
    const auto link = std::dynamic_pointer_cast<PsxSender>(rig->link());
    return link && link->connected();
  }

  // Ends the simulator's connection and refuses new ones; waits until the link has seen it.
  void drop_link() {
    rig->psx.stop_listening();
    rig->psx.close_connection();
    ASSERT_TRUE(eventually([this] { return !link_connected(); }, 5.0));
  }

  // Listens again and moves the clock past the link's retry wait until it has connected.
  void restore_link() {
    rig->psx.resume_listening();
    const int before = rig->psx.connection_count();
    ASSERT_TRUE(eventually(
        [&] {
          if (rig->psx.connection_count() > before && link_connected()) return true;
          rig->clock.advance(0.5);
          return false;
        },
        10.0));
  }

  void send(const std::string& text) { ASSERT_TRUE(rig->psx.send(text)); }

  // The 14 screen lines (and color lines, if any) of a CDU.
  void send_page(const CduConfig& cdu, const std::vector<std::string>& lines,
                 const std::vector<std::string>& colors = {}) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      text += "Qs" + std::to_string(cdu.screen_qs_lines[i]) + "=" + lines[i] + "\n";
    }
    for (std::size_t i = 0; i < colors.size(); ++i) {
      text += "Qs" + std::to_string(cdu.color_qs_start + static_cast<int>(i)) + "=" + colors[i] + "\n";
    }
    send(text);
  }

  bool wait_for_screen(const std::function<bool(const std::vector<DisplayCell>&)>& shows, double timeout = 3.0) {
    return eventually([&] { return shows(rig->display.screen()); }, timeout);
  }
  bool wait_for_row(int row, const std::string& text, double timeout = 3.0) {
    return eventually([&] { return rig->display.row_text(row) == text; }, timeout);
  }

  LogRecorder logs;
  ScopedDebug debug{true};
  std::unique_ptr<BridgeRig> rig;
};

TEST_F(LinkStateTest, WaitingForPsxOnTheWelcomeScreenUntilTheSimulatorIsThere) {
  make_rig();
  rig->psx.stop_listening();
  rig->start();
  const std::vector<DisplayCell> welcome = welcome_screen(VERSION);
  ASSERT_TRUE(wait_for_row(13, padded(WAITING)));
  const std::vector<DisplayCell> waiting = rig->display.screen();
  EXPECT_TRUE(bottom_row_shows(waiting, WAITING));
  EXPECT_EQ(upper_rows(waiting), upper_rows(welcome)) << "the welcome screen stays above";
  EXPECT_TRUE(rig->display.problems().empty()) << ::testing::PrintToString(rig->display.problems());

  // The about panel holds the plain welcome screen; closing it shows the (empty) caches with
  // the row.
  // The link may draw before the bridge has handed it over.
  ASSERT_TRUE(eventually([&] { return rig->link() != nullptr; }, 3.0));
  const auto link = rig->link();
  link->show_about_overlay();
  EXPECT_EQ(rig->display.screen(), welcome);
  link->hide_about_overlay();
  EXPECT_EQ(upper_rows(rig->display.screen()), upper_rows(make_blank_display()));
  EXPECT_TRUE(bottom_row_shows(rig->display.screen(), WAITING));

  // The simulator comes: the row goes, and its screens follow.
  restore_link();
  ASSERT_TRUE(wait_for_row(13, padded("")));
  const CduConfig& left = cdu_config("L");
  std::vector<std::string> lines(14, "FIRST PAGE");
  lines[13] = "SCRATCH";
  send_page(left, lines);
  ASSERT_TRUE(wait_for_row(13, padded("SCRATCH")));
  EXPECT_EQ(rig->display.row_text(0), padded("FIRST PAGE"));
}

TEST_F(LinkStateTest, ASimulatorThereAtStartAddsNothingToTheWelcomeScreen) {
  make_rig();
  start_connected();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(rig->display.screens_received(), 1);
  EXPECT_EQ(rig->display.screen(), welcome_screen(VERSION));
}

TEST_F(LinkStateTest, ALossBeforeAnyScreenGoesOnTheWelcomeScreen) {
  make_rig();
  start_connected();
  drop_link();
  ASSERT_TRUE(wait_for_row(13, padded(LOST)));
  EXPECT_EQ(upper_rows(rig->display.screen()), upper_rows(welcome_screen(VERSION)));
  EXPECT_TRUE(bottom_row_shows(rig->display.screen(), LOST));
  restore_link();
  ASSERT_TRUE(wait_for_row(13, padded("")));
  EXPECT_EQ(rig->display.screen(), welcome_screen(VERSION));
}

// What the unit shows while the link is lost, for the unit's colors and what happens during
// the loss; and the cached scratchpad line once the link is back.
struct LossCase {
  const char* name;
  // Sent before the page (Qi248 and blanking lines).
  std::string before;
  // Done while the link is lost: switch to the right CDU, open and close the about panel.
  bool switch_to_right = false;
  bool about_panel = false;
  // The color of rows without a color line ('g' on a CRT unit), and whether the unit draws
  // color lines (an LCD unit).
  char cdu_color = 'w';
  bool color_lines = false;
  bool blank = false;
};

TEST_F(LinkStateTest, ALostLinkKeepsThePageAndShowsItOnTheBottomRowUntilTheLinkIsBack) {
  const std::vector<LossCase> cases = {
      {.name = "LCD (the default)", .before = "", .color_lines = true},
      {.name = "CRT", .before = "Qi248=8192\n", .cdu_color = 'g'},
      {.name = "CDU switch during the loss", .before = "", .switch_to_right = true, .color_lines = true},
      {.name = "about panel during the loss", .before = "", .about_panel = true, .color_lines = true},
      {.name = "blanked CDU", .before = "Qi89=1\n", .blank = true},
  };
  const CduConfig& left = cdu_config("L");
  const CduConfig& right = cdu_config("R");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_rig();
    start_connected();
    std::vector<std::string> left_lines, right_lines, colors;
    for (int row = 0; row < 14; ++row) {
      left_lines.push_back("LEFT " + std::to_string(row));
      right_lines.push_back("RIGHT " + std::to_string(row));
      colors.push_back(std::string(24, "cgm"[row % 3]));
    }
    left_lines[13] = "LEFT PAD";
    right_lines[13] = "RIGHT PAD";
    send(c.before);
    send_page(right, right_lines, colors);
    send_page(left, left_lines, colors);
    ASSERT_TRUE(c.blank ? wait_for_screen([](const auto& screen) { return screen == make_blank_display(); })
                        : wait_for_row(13, padded("LEFT PAD")));

    drop_link();
    const auto link = rig->link();
    if (c.about_panel) {
      link->show_about_overlay();
      link->hide_about_overlay();
    }
    if (c.switch_to_right) {
      ASSERT_TRUE(link->set_active_cdu("R"));
    }
    const std::vector<std::string>& page = c.switch_to_right ? right_lines : left_lines;
    std::optional<std::vector<std::string>> page_colors;
    if (c.color_lines) page_colors = colors;
    const std::vector<DisplayCell> expected =
        c.blank ? make_blank_display() : lines_to_display_cells(page, page_colors, c.cdu_color);
    ASSERT_TRUE(wait_for_screen([&](const auto& screen) {
      return bottom_row_shows(screen, LOST) && upper_rows(screen) == upper_rows(expected);
    })) << describe_difference(rig->display.screen(), expected);
    EXPECT_EQ(row_of(rig->display.screen(), 0)[0].color, c.blank ? 'w' : c.color_lines ? 'c' : c.cdu_color);

    restore_link();
    if (!c.blank) {
      EXPECT_TRUE(wait_for_screen([&](const auto& screen) { return screen == expected; }));
      // The simulator's fresh lines come as before.
      const CduConfig& active = c.switch_to_right ? right : left;
      send("Qs" + std::to_string(active.screen_qs_lines[13]) + "=FRESH\n");
      EXPECT_TRUE(wait_for_row(13, padded("FRESH")));
    } else {
      EXPECT_TRUE(wait_for_screen([&](const auto& screen) { return screen == make_blank_display(); }));
    }
    EXPECT_TRUE(rig->display.problems().empty()) << ::testing::PrintToString(rig->display.problems());
    rig.reset();
  }
}

TEST_F(LinkStateTest, TheBrightnessBarWinsOverTheLinkStateWhileItIsShown) {
  make_rig();
  start_connected();
  std::vector<std::string> lines(14, "PAGE");
  lines[13] = "SCRATCH";
  send_page(cdu_config("L"), lines);
  ASSERT_TRUE(wait_for_row(13, padded("SCRATCH")));

  rig->press({3, 2});  // BRT+: step 16 -> 17
  const std::string bar = utf8_encode(std::u32string(18, BRIGHTNESS_BLOCK)) + std::string(5, ' ') + "+";
  ASSERT_TRUE(wait_for_row(13, bar));
  const int screens_before = rig->display.screens_received();
  drop_link();
  // The loss redraws the page, and the bar keeps the row.
  ASSERT_TRUE(eventually([&] { return rig->display.screens_received() > screens_before; }, 3.0));
  EXPECT_EQ(rig->display.row_text(13), bar);
  EXPECT_EQ(rig->display.row_text(0), padded("PAGE"));

  // The bar runs out: the row shows the link state; once the link is back, the scratchpad.
  rig->clock.advance(2.3);
  ASSERT_TRUE(wait_for_row(13, padded(LOST)));
  EXPECT_TRUE(bottom_row_shows(rig->display.screen(), LOST));
  EXPECT_EQ(rig->display.row_text(0), padded("PAGE"));
  restore_link();
  EXPECT_TRUE(wait_for_row(13, padded("SCRATCH")));
}

TEST_F(LinkStateTest, LinkStateNoLeavesTheUnitAsItWas) {
  make_rig("[FMC]\nLINK_STATE = no\n");
  rig->psx.stop_listening();
  rig->start();
  // The first attempt has failed and the link waits to try again: nothing but the welcome screen.
  ASSERT_TRUE(eventually([&] { return logs.contains("[PSX] retrying in 5 seconds..."); }, 5.0));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(rig->display.screens_received(), 1);
  EXPECT_EQ(rig->display.screen(), welcome_screen(VERSION));

  restore_link();
  std::vector<std::string> lines(14, "PAGE");
  lines[13] = "SCRATCH";
  send_page(cdu_config("L"), lines);
  ASSERT_TRUE(wait_for_row(13, padded("SCRATCH")));
  const int screens_before = rig->display.screens_received();
  drop_link();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(rig->display.screens_received(), screens_before) << "a loss draws nothing";
  EXPECT_EQ(rig->display.row_text(13), padded("SCRATCH"));
}

}  // namespace
}  // namespace larkspan::testing
