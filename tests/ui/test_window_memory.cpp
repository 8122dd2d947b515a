// The window's memory: a window made from a saved placement takes it, and a change of mode or
// a close hands the current one to the saver.
#include <QScreen>
#include <vector>

#include "gui_fixture.h"
#include "ui/window_frames.h"

namespace larkspan::testing {
namespace {

TEST(WindowReach, AWindowIsReachableWhenEnoughOfItsTopBandIsOnAScreen) {
  const std::vector<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
  struct Case {
    const char* name;
    QRect window;
    bool reachable;
  };
  // At x 3150 only 50 of the 460 pixels are on a screen, as the second one ends at 3200, and that
  // is too little; the mini window at -190 shows 68 and passes, at -250 it shows 8 and fails. At
  // the top, 10 hidden pixels are allowed and 25 are not.
  const std::vector<Case> cases = {
      {"inside the first screen", QRect(100, 120, 460, 365), true},
      {"on the second screen", QRect(2500, 300, 460, 365), true},
      {"across both", QRect(1700, 10, 460, 365), true},
      {"mostly beyond the right edge", QRect(1860, 10, 460, 365) /* 60 on the first */, true},
      {"too little beyond the right edge", QRect(3150, 10, 460, 365), false},
      {"title bar above the top", QRect(100, -25, 460, 365), false},
      {"title bar just on the top", QRect(100, -10, 460, 365), true},
      {"below every screen", QRect(100, 1100, 460, 365), false},
      {"a screen that was unplugged", QRect(-1800, 200, 460, 365), false},
      {"mini window at a corner", QRect(-190, 1050, 258, 46), true},
      {"mini window off the corner", QRect(-250, 1070, 258, 46), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reachable_on_screens(c.window, screens), c.reachable) << c.name;
  }
  // Without any screen nothing is reachable, not even a window at the origin.
  EXPECT_FALSE(reachable_on_screens(QRect(0, 0, 460, 365), {}));
}

class WindowMemoryTest : public GuiFixture {
 protected:
  // The base class has already made gui, so the saver can be set here. Each call is kept in order:
  // saved.back() is the latest placement and the size tells how often the window saved.
  WindowMemoryTest() {
    gui->set_placement_saver([this](const WindowPlacement& placement) { saved.push_back(placement); });
  }

  // A place on the offscreen platform's screen.
  static QRect screen() { return QGuiApplication::primaryScreen()->availableGeometry(); }

  std::vector<WindowPlacement> saved;
};

TEST_F(WindowMemoryTest, AWindowMadeFromSavedValuesTakesThem) {
  ASSERT_GE(screen().width(), 700);
  // The placement is given before the window is shown, and taking it must not echo back to the
  // saver.
  gui->restore_placement({.position = ScreenPoint{100, 120}, .width = 520, .height = 400});
  show();
  EXPECT_FALSE(gui->mini_mode());
  EXPECT_EQ(gui->size(), QSize(520, 400));
  EXPECT_EQ(gui->pos(), QPoint(100, 120));
  EXPECT_TRUE(saved.empty()) << "taking a placement saves nothing";
}

TEST_F(WindowMemoryTest, ASavedMiniWindowOpensMiniAndReturnsToTheSavedFullWindow) {
  // width and height describe the full window even when mini is set; the mini size is fixed. The
  // two places are kept apart, so leaving mini mode goes back to 100,120.
  gui->restore_placement({.mini = true,
                          .position = ScreenPoint{100, 120},
                          .width = 520,
                          .height = 400,
                          .mini_position = ScreenPoint{300, 200}});
  show();
  gui->_draw();
  ASSERT_TRUE(gui->mini_mode());
  EXPECT_EQ(gui->size(), QSize(258, 46));
  EXPECT_EQ(gui->pos(), QPoint(300, 200));
  EXPECT_TRUE(gui->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(gui->button_bounds().size(), 3u);

  gui->_toggle_mini_mode();
  EXPECT_FALSE(gui->mini_mode());
  EXPECT_EQ(gui->size(), QSize(520, 400));
  EXPECT_EQ(gui->pos(), QPoint(100, 120));
}

TEST_F(WindowMemoryTest, PlacesOffEveryScreenAndSizesBelowTheSmallestAreNotTaken) {
  // Each value is judged on its own: 100 is raised to 460, 20000 is cut to 10000, and both places
  // are dropped because they are on no screen.
  gui->restore_placement({.mini = true,
                          .position = ScreenPoint{-20000, 50},
                          .width = 100,
                          .height = 20000,
                          .mini_position = ScreenPoint{50, 90000}});
  show();
  ASSERT_TRUE(gui->mini_mode());
  // The mini window has no saved place it can take and the full window none either: the
  // desktop places it, nowhere near the saved places.
  EXPECT_TRUE(screen().contains(gui->pos())) << gui->pos().x() << "," << gui->pos().y();
  gui->_toggle_mini_mode();
  EXPECT_EQ(gui->size(), QSize(460, 10000));
  EXPECT_TRUE(screen().contains(gui->pos())) << gui->pos().x() << "," << gui->pos().y();
}

TEST_F(WindowMemoryTest, ChangingModeAndClosingSaveWhereTheWindowIs) {
  gui->set_bridge_thread(&bridge_state);  // not alive: Quit closes the window at once
  show();
  gui->_draw();
  gui->move(150, 160);
  gui->resize(600, 420);
  // Pending move and resize events are handled first, or the check that nothing was saved would
  // prove little.
  QCoreApplication::processEvents();
  EXPECT_TRUE(saved.empty()) << "moving and resizing alone save nothing";

  click_button("MODE");
  ASSERT_TRUE(gui->mini_mode());
  ASSERT_EQ(saved.size(), 1u);
  // There was no mini place yet, so the mini window opens where the full one was and both
  // positions are 150,160.
  EXPECT_EQ(saved.back(), (WindowPlacement{.mini = true,
                                           .position = ScreenPoint{150, 160},
                                           .width = 600,
                                           .height = 420,
                                           .mini_position = ScreenPoint{150, 160}}));

  // Dragged elsewhere, then back to the full window by a double-click on a gap.
  gui->_on_click(QPoint(90, 20));
  gui->_on_drag(QPoint(90, 20), QPoint(400, 300));
  gui->_on_release();
  QTest::mouseDClick(gui->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(250, 40));
  ASSERT_FALSE(gui->mini_mode());
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(
      saved.back(),
      (WindowPlacement{
          .position = ScreenPoint{150, 160}, .width = 600, .height = 420, .mini_position = ScreenPoint{310, 280}}));

  gui->move(120, 130);
  gui->resize(500, 380);
  // The new size is drawn first so that QUIT is clicked where it now is.
  gui->_draw();
  click_button("QUIT");
  ASSERT_TRUE(gui->is_window_destroyed());
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(
      saved.back(),
      (WindowPlacement{
          .position = ScreenPoint{120, 130}, .width = 500, .height = 380, .mini_position = ScreenPoint{310, 280}}));

  // What was saved makes the same window again.
  GuiFixture::gui = std::make_unique<BridgeGui>(shutdown, runtime, [this] { return device_label; });
  // The new window has no saver set, so saved.back() still holds what the old one saved on
  // closing.
  gui->restore_placement(saved.back());
  show();
  EXPECT_EQ(gui->pos(), QPoint(120, 130));
  EXPECT_EQ(gui->size(), QSize(500, 380));
  EXPECT_EQ(gui->placement(), saved.back());
}

TEST_F(WindowMemoryTest, AWindowClosedInMiniModeSavesBothPlaces) {
  gui->set_bridge_thread(&bridge_state);
  show();
  gui->move(100, 120);
  gui->_toggle_mini_mode();
  QCoreApplication::processEvents();
  gui->move(40, 500);
  // The change to mini mode has saved once already; clearing leaves only the save made by the
  // close.
  saved.clear();
  gui->request_stop();
  gui->_refresh();  // the bridge has ended: the window closes shortly
  // The close comes from a later event, so the check keeps the event loop running until it happens
  // or the wait times out.
  QTRY_VERIFY(gui->is_window_destroyed());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved.back(), (WindowPlacement{.mini = true,
                                           .position = ScreenPoint{100, 120},
                                           .width = 460,
                                           .height = 365,
                                           .mini_position = ScreenPoint{40, 500}}));
}

}  // namespace
}  // namespace larkspan::testing
