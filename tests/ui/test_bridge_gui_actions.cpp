// Presses, menu actions, stopping and closing, and the mini window.
#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <sstream>
#include <thread>

#include "fake_settings_editor.h"
#include "gui_fixture.h"

namespace larkspan::testing {
namespace {

// Captures std::cerr for the life of the object.
class CerrCapture {
 public:
  CerrCapture() : previous_(std::cerr.rdbuf(buffer_.rdbuf())) {}
  // The destructor body runs before the members are destroyed, so std::cerr has its own buffer
  // back before buffer_ goes away.
  ~CerrCapture() { std::cerr.rdbuf(previous_); }
  std::string text() const { return buffer_.str(); }

 private:
  // Must stay declared before previous_: members are initialised in declaration order, and the
  // initialiser of previous_ already hands this stream's buffer to std::cerr.
  std::ostringstream buffer_;
  std::streambuf* previous_;
};

// Starts each test with a shown and drawn window, since presses are aimed at the bounds of drawn
// items. No link is attached here; a test that expects link calls attaches one itself.
class ActionsTest : public GuiFixture {
 protected:
  void SetUp() override {
    show();
    gui->_draw();
  }
};

// L is the active CDU at the start, so a press on C has to turn one button green and the other
// back, which only a redraw within the press can show.
TEST_F(ActionsTest, CduButtonsReachTheLinkAndRedraw) {
  attach_link();
  click_button("C");
  EXPECT_EQ(link->calls, std::vector<std::string>{"set_active_cdu C"});
  EXPECT_EQ(button_fill("C"), named_color(theme::BUTTON_ACTIVE_BG));
  EXPECT_EQ(button_fill("L"), named_color(theme::BUTTON_BG));
  // The active CDU's button is passed on all the same.
  click_button("C");
  EXPECT_EQ(link->calls.size(), 2u);
}

TEST_F(ActionsTest, CduButtonsDoNothingWithoutALinkOrWhileStopping) {
  click_button("R");
  EXPECT_EQ(runtime.get_active_cdu(), "L");
  attach_link();
  // The link is attached by now, so the stop request alone is what makes the second press count
  // for nothing.
  gui->request_stop();
  click_button("R");
  EXPECT_TRUE(link->calls.empty());
  EXPECT_EQ(runtime.get_active_cdu(), "L");
}

// Once the bridge has ended (stopped from outside, say), its link is still the window's but
// nothing is bridged any more: the buttons do nothing, and none turns green.
TEST_F(ActionsTest, CduButtonsDoNothingOnceTheBridgeHasEnded) {
  attach_link();
  bridge_state.mark_started();
  gui->set_bridge_thread(&bridge_state);
  bridge_state.mark_ended();
  // Drawn again after the bridge's end, so the press meets a window that already shows the ended
  // state.
  gui->_draw();
  click_button("R");
  EXPECT_TRUE(link->calls.empty());
  EXPECT_EQ(runtime.get_active_cdu(), "L");
  EXPECT_EQ(button_fill("R"), named_color(theme::BUTTON_BG));
}

// Follows a press whose link call throws: the handler reports the error on std::cerr and returns,
// leaving the canvas out of step with the runtime until a refresh compares the two.
TEST_F(ActionsTest, LinkFailureEndsTheHandlerAndTheNextRefreshRedraws) {
  attach_link();
  link->fail = true;
  CerrCapture cerr;
  // Pressed through the handler itself: delivered by the platform, the press runs the event
  // loop, where a refresh falling due before the check below would redraw.
  gui->_on_click(centre(*gui->button_bounds("R")));
  EXPECT_EQ(link->calls, std::vector<std::string>{"set_active_cdu R"});
  EXPECT_NE(cerr.text().find("IOError: HID device not open"), std::string::npos) << cerr.text();
  // The link had switched the CDU before its write failed; the handler's redraw was skipped.
  EXPECT_EQ(runtime.get_active_cdu(), "R");
  // The canvas still holds the fill from before the press, although the runtime already says R.
  EXPECT_EQ(button_fill("R"), named_color(theme::BUTTON_BG));
  gui->_refresh();
  EXPECT_EQ(button_fill("R"), named_color(theme::BUTTON_ACTIVE_BG));
}

TEST_F(ActionsTest, PressWhileAboutIsShownOnlyClosesIt) {
  attach_link();
  open_menu();
  // The height 177 falls in the fifth menu row, 162 to 191.
  click(QPoint(300, 177));  // About
  ASSERT_TRUE(gui->about_open());
  EXPECT_EQ(link->calls, std::vector<std::string>{"show_about_overlay"});

  // The press lands on QUIT but is used up by closing the panel, so neither the shutdown event nor
  // the stopping state may change.
  click_button("QUIT");
  EXPECT_FALSE(gui->about_open());
  EXPECT_FALSE(shutdown.is_set());
  EXPECT_FALSE(gui->stopping());
  EXPECT_EQ(link->calls, (std::vector<std::string>{"show_about_overlay", "hide_about_overlay"}));

  // The same rule for a CDU button: the last link call is the one hiding the panel, with no
  // set_active_cdu after it.
  gui->_show_about();
  click_button("R");
  EXPECT_FALSE(gui->about_open());
  EXPECT_EQ(runtime.get_active_cdu(), "L");
  EXPECT_EQ(link->calls.back(), "hide_about_overlay");
}

TEST_F(ActionsTest, AboutWithoutALinkStillOpensAndCloses) {
  gui->_show_about();
  EXPECT_TRUE(gui->about_open());
  EXPECT_TRUE(gui->about_bounds().has_value());
  click(QPoint(20, 20));
  EXPECT_FALSE(gui->about_open());
  EXPECT_FALSE(gui->about_bounds().has_value());
}

// The open flag changes before the link is called, so a failing link costs only the redraw.
// Opening and closing both keep their new state, and the error goes to std::cerr.
TEST_F(ActionsTest, AboutLinkFailureKeepsThePanelStateAndReports) {
  attach_link();
  link->fail = true;
  CerrCapture cerr;
  gui->_show_about();
  EXPECT_TRUE(gui->about_open());
  EXPECT_FALSE(gui->about_bounds().has_value());  // not drawn until the next refresh
  gui->_refresh();
  EXPECT_TRUE(gui->about_bounds().has_value());
  gui->_close_about();
  EXPECT_FALSE(gui->about_open());
  EXPECT_NE(cerr.text().find("not open"), std::string::npos);
}

// Rows are 30 pixels high from y = 42, and the cases take the first and last pixel of each. For
// example, (161 - 42) / 30 gives row 3, settings, and 162 gives row 4, about. The bottom edge,
// 192, would give row 5, which does not exist, and counts as about.
TEST_F(ActionsTest, MenuItemChosenByHeightWithTheBottomEdgeGivingAbout) {
  struct Case {
    int y;
    const char* action;
  };
  const Case cases[] = {{42, "copy"},    {71, "copy"},    {72, "debug"},     {101, "debug"},
                        {102, "screen"}, {131, "screen"}, {132, "settings"}, {161, "settings"},
                        {162, "about"},  {191, "about"},  {192, "about"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.y);
    ScopedDebug debug(false);
    // A window of its own for each height, so that a panel, view or dialog opened by one case
    // cannot be mistaken for the effect of the next.
    BridgeGui window(shutdown, runtime, [] { return std::string("PFP7 CPT"); });
    window.set_settings_editor(std::make_shared<FakeSettingsEditor>());
    ScopedGuiApp sink(&window);
    window.show();
    window._draw();
    // A marker text is needed because copying an empty log leaves an empty clipboard; any text
    // other than the marker means that the copy ran.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, centre(*window.menu_button_bounds()));
    ASSERT_TRUE(window.menu_open());
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(300, c.y));
    const std::string action = c.action;
    // Each check compares in both directions: the chosen action must have happened, and the other
    // four must not.
    EXPECT_EQ(QGuiApplication::clipboard()->text() != QStringLiteral("before"), action == "copy");
    EXPECT_EQ(DEBUG.load(), action == "debug");
    EXPECT_EQ(window.about_open(), action == "about");
    EXPECT_EQ(window.screen_view_open(), action == "screen");
    EXPECT_EQ(window.settings_dialog() != nullptr, action == "settings");
    if (window.settings_dialog() != nullptr) window.settings_dialog()->reject();
    EXPECT_FALSE(window.menu_open());
  }
}

TEST_F(ActionsTest, PressOutsideTheMenuOnlyClosesIt) {
  attach_link();
  open_menu();
  // The press is aimed at the C button, yet the link hears nothing: while the menu is open, a
  // press outside it is spent on closing it.
  click_button("C");
  EXPECT_FALSE(gui->menu_open());
  EXPECT_FALSE(gui->menu_bounds().has_value());
  EXPECT_TRUE(link->calls.empty());

  open_menu();
  click(centre(*gui->menu_button_bounds()));  // the glyph closes it too
  EXPECT_FALSE(gui->menu_open());
}

TEST_F(ActionsTest, ToggleDebugLogsAfterTheFlip) {
  ScopedDebug debug(false);
  ScopedGuiApp sink(gui.get());
  open_menu();
  // The height 87 falls in the debug row, 72 to 101.
  click(QPoint(300, 87));
  EXPECT_TRUE(DEBUG.load());
  open_menu();
  click(QPoint(300, 87));
  EXPECT_FALSE(DEBUG.load());
  // Log messages wait in a queue until a refresh moves them into the stored lines, so the lines
  // can be compared only after this.
  gui->_refresh();
  EXPECT_EQ(gui->log_lines(),
            (std::deque<std::string>{"[CONFIG] Debug logging enabled", "[CONFIG] Debug logging disabled"}));
}

// Entries are joined by single newlines. Line breaks inside an entry, runs of spaces and
// box-drawing characters come through unchanged.
TEST_F(ActionsTest, CopyLogGivesTheStoredLinesExactly) {
  gui->_append_log("Larkspan  v1.54\nPSX to PFPx bridge");
  gui->_append_log("Starting...");
  gui->_append_log("\u2502 CDU-L     Left CDU          \u2502");
  gui->_copy_log_to_clipboard();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
            "Larkspan  v1.54\nPSX to PFPx bridge\nStarting...\n\u2502 CDU-L     Left CDU          \u2502");
}

TEST_F(ActionsTest, CopyLogGivesTheLastFiveHundredLines) {
  for (int i = 0; i < 501; ++i) gui->_append_log("line " + std::to_string(i));
  gui->_copy_log_to_clipboard();
  const QString text = QGuiApplication::clipboard()->text();
  EXPECT_TRUE(text.startsWith(QStringLiteral("line 1\nline 2\n")));
  EXPECT_TRUE(text.endsWith(QStringLiteral("\nline 500")));
  EXPECT_EQ(text.count(QLatin1Char('\n')), 499);
}

TEST_F(ActionsTest, CopyLogOfAnEmptyLogIsEmpty) {
  // Filled beforehand, so that an empty clipboard afterwards can come only from the copy.
  QGuiApplication::clipboard()->setText(QStringLiteral("something"));
  open_menu();
  click(QPoint(300, 57));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
  EXPECT_FALSE(gui->menu_open());
}

TEST_F(ActionsTest, QuitWhileTheBridgeRunsAsksItToStop) {
  attach_link();
  bridge_state.mark_started();
  gui->set_bridge_thread(&bridge_state);
  gui->_draw();
  click_button("QUIT");
  EXPECT_TRUE(shutdown.is_set());
  EXPECT_TRUE(gui->stopping());
  EXPECT_TRUE(gui->close_when_stopped());
  EXPECT_TRUE(gui->isVisible());
  EXPECT_EQ(button_label("QUIT"), "Quit");
  // A second press does not force the window shut, and neither does a refresh: the bridge state
  // has not been marked as ended, so the window keeps waiting.
  click_button("QUIT");
  EXPECT_FALSE(gui->is_window_destroyed());
  gui->_refresh();
  EXPECT_FALSE(gui->is_window_destroyed());
  EXPECT_TRUE(gui->isVisible());
}

TEST_F(ActionsTest, CloseAfterTheBridgeEndedDestroysAtOnce) {
  bridge_state.mark_started();
  bridge_state.mark_ended();
  gui->set_bridge_thread(&bridge_state);
  gui->_draw();
  ASSERT_EQ(button_label("QUIT"), "Close");
  // The spy has to exist before the press, because the signal is emitted while the press is being
  // handled.
  QSignalSpy destroyed(gui.get(), &BridgeGui::window_destroyed);
  click_button("QUIT");
  EXPECT_TRUE(gui->is_window_destroyed());
  EXPECT_FALSE(gui->isVisible());
  EXPECT_EQ(destroyed.count(), 1);
  // With the bridge already ended there is nothing to ask to stop, so the shutdown event stays
  // clear.
  EXPECT_FALSE(shutdown.is_set());
}

TEST_F(ActionsTest, CloseBoxClosesTheWindowOnceTheBridgeHasEnded) {
  bridge_state.mark_started();
  gui->set_bridge_thread(&bridge_state);
  EXPECT_FALSE(gui->close());  // ignored while the bridge runs
  EXPECT_TRUE(shutdown.is_set());
  EXPECT_TRUE(gui->isVisible());
  gui->_refresh();
  EXPECT_FALSE(gui->is_window_destroyed());

  // Log lines that arrive with the last refresh are stored but not drawn.
  gui->add_log("[END]");
  bridge_state.mark_ended();
  // The item count is taken before the refresh that notices the bridge's end; an equal count
  // afterwards shows that the new line was not drawn.
  const auto items_before = gui->canvas().items().size();
  gui->_refresh();
  EXPECT_EQ(gui->log_lines().back(), "[END]");
  EXPECT_EQ(gui->canvas().items().size(), items_before);
  // That refresh does not destroy the window itself; the close follows later from the event loop,
  // hence the wait below.
  EXPECT_FALSE(gui->is_window_destroyed());
  EXPECT_TRUE(QTest::qWaitFor([&] { return gui->is_window_destroyed(); }, 2000));
  EXPECT_FALSE(gui->isVisible());
}

TEST_F(ActionsTest, BridgeEndingOnItsOwnKeepsTheWindowOpen) {
  bridge_state.mark_started();
  gui->set_bridge_thread(&bridge_state);
  bridge_state.mark_ended();
  gui->_refresh();
  // Longer than the 150 ms refresh period, so the timer has had a turn in which it could have
  // closed the window.
  QTest::qWait(250);
  EXPECT_FALSE(gui->is_window_destroyed());
  EXPECT_EQ(button_label("QUIT"), "Close");
  // The close box marks the close; a later refresh ends the window.
  gui->close();
  EXPECT_TRUE(gui->close_when_stopped());
  EXPECT_TRUE(QTest::qWaitFor([&] { return gui->is_window_destroyed(); }, 2000));
}

// A stop from outside the window: one that asks for the program to end (a termination
// request) closes the window by itself once the bridge has ended; one that does not (an
// interrupt where the user can close the window) leaves it with "Close".
TEST_F(ActionsTest, AStopFromOutsideClosesTheWindowOnlyWhenItEndsTheProgram) {
  for (const bool ends_program : {false, true}) {
    SCOPED_TRACE(ends_program ? "ends the program" : "ends the bridge only");
    gui = std::make_unique<BridgeGui>(shutdown, runtime, [this] { return device_label; });
    // A fresh state for each pass, because one that was marked as ended in the first pass could
    // not stand for a running bridge in the second.
    BridgeThreadState state;
    state.mark_started();
    gui->set_bridge_thread(&state);
    bool asked = false;
    gui->set_outside_stop([&] { return asked; });
    show();
    gui->_refresh();
    // Changed only after a first refresh has seen no request, so the window has to notice it on a
    // later timer refresh.
    asked = ends_program;
    QTest::qWait(250);
    EXPECT_FALSE(gui->is_window_destroyed()) << "not while the bridge runs";
    state.mark_ended();
    if (ends_program) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return gui->is_window_destroyed(); }, 2000));
    } else {
      // Covers at least two refresh periods, since a close may come a little after the refresh
      // that notices the end.
      QTest::qWait(400);
      EXPECT_FALSE(gui->is_window_destroyed());
      EXPECT_EQ(button_label("QUIT"), "Close");
    }
  }
}

TEST_F(ActionsTest, RunReturnsOnceTheWindowIsDestroyed) {
  bridge_state.mark_started();
  gui->set_bridge_thread(&bridge_state);
  // Plays the bridge: it waits for the shutdown event that the QUIT press sets, then marks itself
  // as ended. The wait gives up after 5 seconds, so the join below returns even if the press never
  // comes.
  std::thread bridge([&] {
    shutdown.wait_for(5.0, steady_clock());
    bridge_state.mark_ended();
  });
  // Scheduled ahead of time because run() blocks until the window is destroyed.
  QTimer::singleShot(20, gui.get(), [&] { click_button("QUIT"); });
  // Stops the loop should the window never close, so that a failure cannot hang.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, gui.get(), [&] { emit gui->window_destroyed(); });
  guard.start(5000);
  gui->run();
  // A guard that is still active proves that the window itself ended the loop, not the timeout.
  EXPECT_TRUE(guard.isActive());
  EXPECT_TRUE(gui->is_window_destroyed());
  bridge.join();
}

TEST_F(ActionsTest, RefreshDrainsMessagesFromOtherThreads) {
  std::thread writer([&] {
    for (int i = 0; i < 50; ++i) gui->add_log("[PSX] message " + std::to_string(i));
  });
  // Joined first, so that all 50 messages are queued before the checks. The log is still empty
  // then, as add_log only queues; the refresh stores them in the order they were sent.
  writer.join();
  EXPECT_TRUE(gui->log_lines().empty());
  gui->_refresh();
  ASSERT_EQ(gui->log_lines().size(), 50u);
  EXPECT_EQ(gui->log_lines().front(), "[PSX] message 0");
  EXPECT_EQ(gui->log_lines().back(), "[PSX] message 49");
}

TEST_F(ActionsTest, MiniModeRoundTrip) {
  attach_link();
  gui->resize(520, 400);
  gui->move(100, 120);
  // Read back from the window instead of assuming the requested point, so later comparisons use
  // the position it really has.
  const QPoint full_position = gui->pos();
  click_button("MODE");
  ASSERT_TRUE(gui->mini_mode());
  EXPECT_EQ(gui->size(), QSize(258, 46));
  EXPECT_EQ(gui->pos(), full_position);  // first time: where the full window was
  EXPECT_TRUE(gui->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(gui->windowFlags() & Qt::WindowStaysOnTopHint);
  // Equal minimum and maximum sizes keep the mini window from being resized.
  EXPECT_EQ(gui->minimumSize(), QSize(258, 46));
  EXPECT_EQ(gui->maximumSize(), QSize(258, 46));

  // The CDU buttons still work; a press on a gap followed by a drag moves the window.
  click_button("R");
  EXPECT_EQ(link->calls, std::vector<std::string>{"set_active_cdu R"});
  // The press stores its point as the anchor, and a drag puts the window at the second point minus
  // that anchor: (400, 300) - (90, 20) = (310, 280).
  gui->_on_click(QPoint(90, 20));
  gui->_on_drag(QPoint(90, 20), QPoint(400, 300));
  EXPECT_EQ(gui->pos(), QPoint(310, 280));
  gui->_on_release();
  gui->_on_drag(QPoint(90, 20), QPoint(600, 600));  // no anchor after the release
  EXPECT_EQ(gui->pos(), QPoint(310, 280));

  // A double-click on a button does nothing; on a gap it returns to the full window.
  QTest::mouseDClick(gui->windowHandle(), Qt::LeftButton, Qt::NoModifier, centre(*gui->button_bounds("L")));
  EXPECT_TRUE(gui->mini_mode());
  // Near the bottom right corner of the 258 by 46 window, clear of the buttons.
  QTest::mouseDClick(gui->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(250, 40));
  ASSERT_FALSE(gui->mini_mode());
  EXPECT_EQ(gui->size(), QSize(520, 400));
  EXPECT_EQ(gui->pos(), full_position);
  EXPECT_FALSE(gui->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_FALSE(gui->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(gui->minimumSize(), QSize(460, 365));
  EXPECT_EQ(gui->mini_geometry(), QPoint(310, 280));
  EXPECT_EQ(gui->button_bounds().size(), 5u);

  // The next mini window goes where the last one was left.
  click_button("MODE");
  EXPECT_EQ(gui->pos(), QPoint(310, 280));
}

TEST_F(ActionsTest, MiniModeClosesTheMenuWithoutTheLink) {
  attach_link();
  open_menu();
  // Called directly, because a press on the MODE button would only close the open menu and never
  // reach the mode change.
  gui->_toggle_mini_mode();
  EXPECT_FALSE(gui->menu_open());
  EXPECT_TRUE(link->calls.empty());
  gui->_toggle_mini_mode();
  EXPECT_FALSE(gui->menu_open());
  EXPECT_FALSE(gui->menu_bounds().has_value());
}

TEST_F(ActionsTest, SecondPressOfADoubleClickIsNoPressInFullMode) {
  attach_link();
  QTest::mouseDClick(gui->windowHandle(), Qt::LeftButton, Qt::NoModifier, centre(*gui->button_bounds("C")));
  // A single call shows that the second press of the pair was not passed on.
  EXPECT_EQ(link->calls, std::vector<std::string>{"set_active_cdu C"});
  EXPECT_FALSE(gui->mini_mode());
}

TEST_F(ActionsTest, PointingHandOverGlyphButtonsAndThumb) {
  // Forty lines overflow the log panel, without which there is no scroll thumb to point at.
  for (int i = 0; i < 40; ++i) gui->_append_log("line " + std::to_string(i));
  gui->_draw();
  ASSERT_TRUE(gui->log_thumb_bounds().has_value());
  const QPoint hand_points[] = {centre(*gui->menu_button_bounds()), centre(*gui->button_bounds("QUIT")),
                                centre(*gui->button_bounds("MODE")), centre(*gui->log_thumb_bounds())};
  for (const QPoint& point : hand_points) {
    QTest::mouseMove(gui->windowHandle(), point);
    EXPECT_EQ(gui->cursor().shape(), Qt::PointingHandCursor) << point.x() << "," << point.y();
    // Moving to a plain spot between the points resets the cursor, so each hand shape comes from
    // its own item and is not left over from the one before.
    QTest::mouseMove(gui->windowHandle(), QPoint(100, 100));
    EXPECT_EQ(gui->cursor().shape(), Qt::ArrowCursor);
  }
}

}  // namespace
}  // namespace larkspan::testing
