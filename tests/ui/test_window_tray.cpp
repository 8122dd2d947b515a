// A tray that appears after the window (the usual order at login): the watch for it, the icon
// docked when it comes, and where a window started minimised goes meanwhile and then.
#include <QSystemTrayIcon>
#include <vector>

#include "gui_fixture.h"

namespace larkspan::testing {
namespace {

class WindowTrayTest : public GuiFixture {
 protected:
  static constexpr TrayWatch::Timing TIMING{.fast_ms = 10, .patience_ms = 250, .slow_ms = 100};

  WindowTrayTest() {
    gui->set_tray_watch(
        [this] {
          ++asked;
          return tray_there;
        },
        TIMING);
  }

  bool wait_for_icon() {
    return QTest::qWaitFor([&] { return gui->tray_icon() != nullptr; }, 2000);
  }

  bool tray_there = false;
  int asked = 0;
};

TEST_F(WindowTrayTest, TheIconDocksWhenTheTrayComesAndAWindowStartedMinimisedGoesThere) {
  enum class Comes { WhileWatchedClosely, AfterThePatience };
  struct Case {
    const char* name;
    bool start_minimised;
    Comes comes;
    bool brought_back_meanwhile;
    // Once the icon is there (minimised: on the task bar, when visible).
    bool visible;
    bool minimised;
  };
  const std::vector<Case> cases = {
      {"started minimised, the tray comes soon: into the tray", true, Comes::WhileWatchedClosely, false, false, false},
      {"started minimised, the tray comes late: stays on the task bar", true, Comes::AfterThePatience, false, true,
       true},
      {"started minimised, brought back before the tray comes", true, Comes::WhileWatchedClosely, true, true, false},
      {"a normal start", false, Comes::WhileWatchedClosely, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeGui window(shutdown, runtime, [] { return std::string("PFP7 CPT"); });
    bool there = false;
    window.set_tray_watch([&] { return there; }, TIMING);
    window.set_window_settings(c.start_minimised, false);
    window.show_at_start();
    QCoreApplication::processEvents();
    // No tray yet: the task bar holds the window meanwhile.
    EXPECT_EQ(window.tray_icon(), nullptr);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.isMinimized(), c.start_minimised);
    EXPECT_TRUE(window.tray_watch().watching());
    if (c.brought_back_meanwhile) window.bring_to_front();
    if (c.comes == Comes::AfterThePatience) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return !window.tray_watch().patient(); }, 2000));
      EXPECT_TRUE(window.tray_watch().watching()) << "it goes on watching, seldom";
    }
    there = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.tray_icon() != nullptr; }, 2000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.tray_watch().watching());
    EXPECT_EQ(window.isVisible(), c.visible);
    if (c.visible) {
      EXPECT_EQ(window.isMinimized(), c.minimised);
    }
    // The icon brings the window back, as with a tray there from the start.
    emit window.tray_icon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
  }
}

TEST_F(WindowTrayTest, TheWatchAsksOftenThenSeldomAndEndsWithTheTray) {
  gui->set_window_settings(true, false);
  gui->show_at_start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !gui->tray_watch().patient(); }, 2000));
  // Every 10 ms for 250 ms (fewer on a busy machine), then every 100 ms.
  const int while_patient = asked;
  EXPECT_GE(while_patient, 5);
  QTest::qWait(300);
  EXPECT_LE(asked - while_patient, 4);
  tray_there = true;
  ASSERT_TRUE(wait_for_icon());
  const int at_the_tray = asked;
  QTest::qWait(150);
  EXPECT_EQ(asked, at_the_tray) << "no question once the tray is there";
  EXPECT_TRUE(gui->isMinimized()) << "it came after the patience: the window stays on the task bar";

  // A tray there from the start is asked about once, and not watched for.
  int asked_once = 0;
  BridgeGui window(shutdown, runtime, [] { return std::string("PFP7 CPT"); });
  window.set_tray_watch(
      [&] {
        ++asked_once;
        return true;
      },
      TIMING);
  window.set_window_settings(true, false);
  window.show_at_start();
  QTest::qWait(50);
  EXPECT_EQ(asked_once, 1);
  EXPECT_FALSE(window.tray_watch().watching());
  EXPECT_FALSE(window.isVisible()) << "in the tray";
}

}  // namespace
}  // namespace larkspan::testing
