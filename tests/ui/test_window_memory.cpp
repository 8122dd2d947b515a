// The window's memory: a window made from a saved placement takes it, and a change of mode or
// a close hands the current one to the saver.
#include <QScreen>
#include <vector>

#include "gui_fixture.h"
#include "ui/window_frames.h"

namespace larkspan::testing {
namespace {

TEST(WindowFit, AWindowIsMovedWholeOntoTheScreensAndShrunkWhereItIsLarger) {
  // A wide screen with its task bar at the bottom, and a smaller one to its right, lower down.
  const std::vector<QRect> screens = {QRect(0, 0, 1920, 1040), QRect(1920, 200, 1280, 984)};
  struct Case {
    const char* name;
    QRect frame;
    QRect fitted;
  };
  // A frame stays put when the screens together cover all of it. Otherwise it goes to the screen
  // that holds more of it: at (1700, 100) that is 220 * 409 = 89980 pixels on the first against
  // 256 * 309 = 79104 on the second, so x becomes 1920 - 476 = 1444. At (1900, 100) only a
  // 20-pixel strip is on the first, so the second takes it. A frame that touches no screen goes to
  // the nearer one.
  const std::vector<Case> cases = {
      {"inside the first screen", QRect(100, 120, 476, 409), QRect(100, 120, 476, 409)},
      {"on the second screen", QRect(2500, 300, 476, 409), QRect(2500, 300, 476, 409)},
      {"across both, all of it on one or the other", QRect(1700, 300, 476, 409), QRect(1700, 300, 476, 409)},
      {"Quit and Mini beyond the right edge", QRect(3000, 400, 476, 409), QRect(2724, 400, 476, 409)},
      {"below the task bar", QRect(300, 900, 476, 409), QRect(300, 631, 476, 409)},
      {"title bar above the top", QRect(100, -25, 476, 409), QRect(100, 0, 476, 409)},
      {"across both, partly above the second", QRect(1700, 100, 476, 409), QRect(1444, 100, 476, 409)},
      {"mostly on the second, partly above it", QRect(1900, 100, 476, 409), QRect(1920, 200, 476, 409)},
      {"a screen that was unplugged, to the left", QRect(-1800, 200, 476, 409), QRect(0, 200, 476, 409)},
      {"far below the second screen", QRect(2600, 5000, 476, 409), QRect(2600, 775, 476, 409)},
      {"larger than the screen it is on (a smaller screen now)", QRect(2000, 250, 1600, 1200),
       QRect(1920, 200, 1280, 984)},
      {"mini window off the corner", QRect(-250, 1070, 258, 46), QRect(0, 994, 258, 46)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_on_screens(c.frame, screens), c.fitted) << c.name;
  }
  // With no screens to fit to, the frame comes back unchanged, even with a negative x.
  EXPECT_EQ(fit_on_screens(QRect(-300, 0, 476, 409), {}), QRect(-300, 0, 476, 409)) << "no screens known";
}

class WindowMemoryTest : public GuiFixture {
 protected:
  WindowMemoryTest() {
    // Only the fixture's first window is given this saver. Windows that tests create later have
    // none set, so the list keeps what the first one handed over.
    gui->set_placement_saver([this](const WindowPlacement& placement) { saved.push_back(placement); });
  }

  // A place on the offscreen platform's screen.
  static QRect screen() { return QGuiApplication::primaryScreen()->availableGeometry(); }

  std::vector<WindowPlacement> saved;
};

TEST_F(WindowMemoryTest, AWindowMadeFromSavedValuesTakesThem) {
  // The window needs 100 + 520 = 620 pixels plus its frame. On a narrower screen fitting would
  // move or shrink it, and the exact checks below would fail for the wrong reason.
  ASSERT_GE(screen().width(), 700);
  gui->restore_placement({.position = ScreenPoint{100, 120}, .width = 520, .height = 400});
  show();
  EXPECT_FALSE(gui->mini_mode());
  EXPECT_EQ(gui->size(), QSize(520, 400));
  EXPECT_EQ(gui->pos(), QPoint(100, 120));
  EXPECT_TRUE(saved.empty()) << "taking a placement saves nothing";
}

TEST_F(WindowMemoryTest, ASavedMiniWindowOpensMiniAndReturnsToTheSavedFullWindow) {
  // The placement carries two places: the full window's position and size, and the mini window's
  // position alone, since the mini size is fixed at 258x46. Opening in mini mode must not lose the
  // first, which the toggle below brings back.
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

TEST_F(WindowMemoryTest, SavedPlacesOffTheScreenAreMovedWholeOntoIt) {
  const QRect area = screen();
  struct Case {
    const char* name;
    WindowPlacement saved;
  };
  // Places near the corner are computed from the real screen area, so the cases hold for any size
  // the platform reports. QRect::right() is the last column inside, so right() - 100 leaves just
  // 101 columns for a window at least 460 wide.
  const std::vector<Case> cases = {
      {"Quit and Mini beyond the bottom right corner",
       {.position = ScreenPoint{area.right() - 100, area.bottom() - 60}, .width = 460, .height = 365}},
      {"a screen that was unplugged, and a size below the smallest",
       {.position = ScreenPoint{-20000, 50}, .width = 100, .height = 200}},
      {"larger than the screen now is", {.position = ScreenPoint{40, 30}, .width = 5000, .height = 20000}},
      {"a mini window off the corner, the full one off the bottom",
       {.mini = true,
        .position = ScreenPoint{50, 90000},
        .width = 460,
        .height = 365,
        .mini_position = ScreenPoint{area.right() - 20, area.bottom() - 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new window, because the placement is restored before the window is first
    // shown.
    GuiFixture::gui = std::make_unique<BridgeGui>(shutdown, runtime, [this] { return device_label; });
    gui->restore_placement(c.saved);
    show();
    // A saved mini window opens first; both frames are then fitted.
    for (int frame = 0; frame < (c.saved.mini ? 2 : 1); ++frame) {
      if (frame == 1) gui->_toggle_mini_mode();
      EXPECT_EQ(gui->mini_mode(), c.saved.mini && frame == 0);
      EXPECT_TRUE(area.contains(gui->frameGeometry())) << (gui->mini_mode() ? "mini: " : "full: ") << gui->x() << ","
                                                       << gui->y() << " " << gui->width() << "x" << gui->height();
      // Being inside the screen is not enough: a window left at the saved 100x200 would pass that
      // check, so the smallest size of each mode is tested as well.
      EXPECT_GE(gui->width(), gui->mini_mode() ? 258 : 460);
      EXPECT_GE(gui->height(), gui->mini_mode() ? 46 : 365);
    }
  }
}

TEST_F(WindowMemoryTest, ChangingModeAndClosingSaveWhereTheWindowIs) {
  gui->set_bridge_thread(&bridge_state);  // not alive: Quit closes the window at once
  show();
  gui->_draw();
  gui->move(150, 160);
  gui->resize(600, 420);
  // Lets pending move and resize events reach the window first; without this the empty list would
  // prove little, as their handlers might not have run.
  QCoreApplication::processEvents();
  EXPECT_TRUE(saved.empty()) << "moving and resizing alone save nothing";

  click_button("MODE");
  ASSERT_TRUE(gui->mini_mode());
  ASSERT_EQ(saved.size(), 1u);
  // No mini place is known yet, so the mini window opens where the full one was and both positions
  // are (150, 160). The width and height stay those of the full window, not 258x46.
  EXPECT_EQ(saved.back(), (WindowPlacement{.mini = true,
                                           .position = ScreenPoint{150, 160},
                                           .width = 600,
                                           .height = 420,
                                           .mini_position = ScreenPoint{150, 160}}));

  // Dragged elsewhere, then back to the full window by a double-click on a gap.
  gui->_on_click(QPoint(90, 20));
  // The window follows the pointer less the point where it was pressed: (400 - 90, 300 - 20) =
  // (310, 280), the mini position expected below. The press at x = 90 lies between the buttons
  // ending at 86 and starting at 94, so it drags instead of clicking a button.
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
  // Lays the buttons out for 500x380 before the click, since Quit moves with the right and bottom
  // edges.
  gui->_draw();
  click_button("QUIT");
  ASSERT_TRUE(gui->is_window_destroyed());
  ASSERT_EQ(saved.size(), 3u);
  // The mini position from the earlier drag is still saved, though the window closes in full mode.
  EXPECT_EQ(
      saved.back(),
      (WindowPlacement{
          .position = ScreenPoint{120, 130}, .width = 500, .height = 380, .mini_position = ScreenPoint{310, 280}}));

  // What was saved makes the same window again.
  GuiFixture::gui = std::make_unique<BridgeGui>(shutdown, runtime, [this] { return device_label; });
  // The new window gets no saver, so the list does not grow while its last entry is being used
  // here.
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
  // Drops the entry that the change of mode saved, so the count of one below stands for the close
  // alone.
  saved.clear();
  gui->request_stop();
  gui->_refresh();  // the bridge has ended: the window closes shortly
  // The close comes from the event loop after a delay, so the check is repeated while events are
  // processed, instead of being made once.
  QTRY_VERIFY(gui->is_window_destroyed());
  ASSERT_EQ(saved.size(), 1u);
  // The full window's place is the one it had before the toggle, with its unchanged size; the
  // later move in mini mode affects the mini position only.
  EXPECT_EQ(saved.back(), (WindowPlacement{.mini = true,
                                           .position = ScreenPoint{100, 120},
                                           .width = 460,
                                           .height = 365,
                                           .mini_position = ScreenPoint{40, 500}}));
}

}  // namespace
}  // namespace larkspan::testing
