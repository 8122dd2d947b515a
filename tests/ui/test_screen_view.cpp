// The screen view: the unit's page in the window, from the pages the display sender hands over,
// drawn with the program's glyphs; beside nothing else, in the log's place, and redrawn only when
// the page changes.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cdu/cdu_fixtures.h"
#include "cdu/screen_glyphs.h"
#include "core/app_info.h"
#include "gui_fixture.h"
#include "ui/screen_view.h"

namespace larkspan::testing {
namespace {

bool near(std::uint32_t a, std::uint32_t b) {
  for (const int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 24) return false;
  }
  return true;
}

std::vector<std::string> sample_page() {
  std::vector<std::string> lines(14);
  lines[0] = "      POS INIT       1/3";
  lines[1] = " REF AIRPORT";
  lines[2] = "EGLL  N51o28.6 W000o27.7";
  lines[5] = "<INDEX            ROUTE>";
  lines[13] = "\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588";  // the brightness bar
  return lines;
}

class ScreenViewTest : public GuiFixture {
 protected:
  ScreenViewTest() : rig(PFP_DEST_DEFAULT, false) {
    rig.sender.set_screen_listener(page.listener());
    rig.sender.start();
    gui->set_screen_page(&page);
  }

  // Opens the view through the menu, as a user does.
  void open_view() {
    show();
    gui->_draw();
    open_menu();
    const CanvasItem* item = gui->canvas().find_text(QStringLiteral("   CDU screen"));
    ASSERT_NE(item, nullptr);
    click(centre(item->bounds));
    ASSERT_TRUE(gui->screen_view_open());
  }

  SenderRig rig;  // the embedded fonts, as the program loads them
  ScreenPage page;
};

TEST_F(ScreenViewTest, TheViewHoldsThePageTheUnitShowsCellByCellAndPixelByPixel) {
  open_view();
  const std::vector<std::function<void()>> pages = {
      [&] { rig.sender.show_welcome_screen(VERSION, 0); },
      [&] { rig.sender.show_welcome_screen_with_status(VERSION, "WAITING FOR PSX", 'a'); },
      [&] {
        rig.sender.send_lines(sample_page(), std::vector<std::string>{"c", "  g", "wwwwwwyyyyyy"});
      },
      [&] { rig.sender.force_blank_display(); },
  };
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    pages[i]();
    gui->_refresh();
    const std::vector<DisplayCell> unit_page = rig.display.screen();
    EXPECT_EQ(gui->screen_view().cells(), unit_page);
    // The view's picture is what the unit draws with the glyphs and palette it was given.
    const VirtualPicture unit_picture = rig.display.render(1);
    const QImage view_picture = render_screen(gui->screen_view().cells());
    int differing = 0;
    for (int y = 0; y < view_picture.height(); ++y) {
      for (int x = 0; x < view_picture.width(); ++x) {
        const std::uint32_t unit_rgb = unit_picture.at(x + VirtualDisplay::MARGIN, y + VirtualDisplay::MARGIN);
        if ((view_picture.pixel(x, y) & 0xFFFFFFU) != unit_rgb) ++differing;
      }
    }
    EXPECT_EQ(differing, 0);
  }
}

TEST_F(ScreenViewTest, AStillPageIsNotDrawnAgainAndANewOneIsDrawnOnce) {
  open_view();
  rig.sender.send_lines(sample_page(), std::nullopt);
  gui->_refresh();
  const auto draws = gui->draw_count();
  const auto renders = gui->screen_view().render_count();
  for (int i = 0; i < 5; ++i) gui->_refresh();
  gui->add_log("[PSX] connected");  // the hidden log keeps its lines without a redraw
  gui->_refresh();
  EXPECT_EQ(gui->draw_count(), draws);
  EXPECT_EQ(gui->screen_view().render_count(), renders);

  rig.sender.send_lines(sample_page(), std::nullopt);  // the same text, a new frame: the unit draws it too
  gui->_refresh();
  gui->_refresh();
  EXPECT_EQ(gui->draw_count(), draws + 1);
  EXPECT_EQ(gui->screen_view().render_count(), renders + 1);

  // Closed, the view costs nothing when pages arrive; the log shows what came meanwhile.
  gui->_toggle_screen_view();
  EXPECT_EQ(gui->log_lines().back(), "[PSX] connected");
  const auto closed_draws = gui->draw_count();
  rig.sender.force_blank_display();
  gui->_refresh();
  EXPECT_EQ(gui->draw_count(), closed_draws);
}

TEST_F(ScreenViewTest, OffByDefaultThenInTheLogsPlaceAndBack) {
  show();
  gui->_draw();
  ASSERT_TRUE(gui->layout().has_value());
  EXPECT_FALSE(gui->screen_view_open());
  EXPECT_TRUE(gui->layout()->log.has_value());
  EXPECT_FALSE(gui->screen_bounds().has_value());
  const CanvasRect log_panel = gui->layout()->log->panel;

  gui->_toggle_screen_view();
  ASSERT_TRUE(gui->screen_bounds().has_value());
  EXPECT_FALSE(gui->layout()->log.has_value());
  EXPECT_EQ(gui->screen_bounds()->panel, log_panel);
  EXPECT_EQ(fill_at(log_panel), named_color(theme::SCREEN_PANEL_BG));
  const CanvasRect picture = gui->screen_bounds()->picture;
  EXPECT_TRUE(has_item(CanvasItem::Kind::Image, picture));
  EXPECT_GE(picture.x1, log_panel.x1);
  EXPECT_LE(picture.x2, log_panel.x2);
  EXPECT_GE(picture.y1, log_panel.y1);
  EXPECT_LE(picture.y2, log_panel.y2);
  // The page keeps its proportions, within a pixel.
  EXPECT_NEAR(picture.width() * SCREEN_PICTURE_HEIGHT, picture.height() * SCREEN_PICTURE_WIDTH, SCREEN_PICTURE_WIDTH);
  open_menu();
  const CanvasItem* item = gui->canvas().find_text(QStringLiteral("\u2713 CDU screen"));
  ASSERT_NE(item, nullptr);
  click(centre(item->bounds));
  EXPECT_FALSE(gui->screen_view_open());
  EXPECT_TRUE(gui->layout()->log.has_value());
}

TEST_F(ScreenViewTest, TheMiniWindowShowsNoView) {
  show();
  gui->_toggle_screen_view();
  gui->_toggle_mini_mode();
  EXPECT_FALSE(gui->screen_bounds().has_value());
  gui->_toggle_mini_mode();
  EXPECT_TRUE(gui->screen_bounds().has_value()) << "the choice stays for the full window";
}

TEST_F(ScreenViewTest, TheWindowsPictureShowsThePageInItsColors) {
  open_view();
  rig.sender.show_welcome_screen(VERSION, 0);
  gui->_refresh();
  const QImage shot = gui->grab().toImage();
  const QTemporaryDir folder;
  const QString work = qEnvironmentVariable("LK_WORK", folder.path());
  EXPECT_TRUE(shot.save(work + QStringLiteral("/screen-view-window.png")));
  // Inside the view: the black background, and the welcome screen's cyan, green and yellow letters;
  // nothing of the log's panel.
  const CanvasRect r = gui->screen_bounds()->picture;
  int black = 0;
  int panel = 0;
  std::map<std::uint32_t, int> letters;
  for (int y = r.y1; y < r.y2; ++y) {
    for (int x = r.x1; x < r.x2; ++x) {
      const std::uint32_t rgb = shot.pixel(x, y) & 0xFFFFFFU;
      if (rgb == 0) ++black;
      if (QColor(rgb) == named_color(theme::PANEL_BG)) ++panel;
      // Scaled down and smoothed: a letter's color where the pixel lies inside a stroke.
      for (const char letter : {'c', 'g', 'y'}) {
        if (near(rgb, screen_color_rgb(letter))) ++letters[screen_color_rgb(letter)];
      }
    }
  }
  EXPECT_GT(black, r.width() * r.height() / 2);
  EXPECT_EQ(panel, 0);
  EXPECT_EQ(letters.size(), 3u);
}

}  // namespace
}  // namespace larkspan::testing
