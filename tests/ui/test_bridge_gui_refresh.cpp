// The 150 ms refresh redraws only when something the window shows has changed.
#include <atomic>
#include <functional>
#include <iostream>
#include <sstream>

#include "core/device_identity.h"
#include "gui_fixture.h"

namespace larkspan::testing {
namespace {

// Keeps the error output of the failing link out of the test log.
class QuietCerr {
 public:
  QuietCerr() : previous_(std::cerr.rdbuf(buffer_.rdbuf())) {}
  ~QuietCerr() { std::cerr.rdbuf(previous_); }

 private:
  std::ostringstream buffer_;
  std::streambuf* previous_;
};

class RefreshTest : public GuiFixture {
 protected:
  // Runs one refresh; true when it redrew.
  bool refresh_redraws() {
    const auto before = gui->draw_count();
    gui->_refresh();
    return gui->draw_count() != before;
  }
};

struct Change {
  const char* what;
  std::function<void()> make;
  bool redraws;
  // What the redraw must show; empty when there is nothing to check.
  std::function<bool()> shown;
};

// Applies each change in turn: the refresh after it redraws exactly when it should, shows
// the change, and the refresh after that is idle again.
void expect_refreshes(const std::function<bool()>& refresh_redraws, const std::vector<Change>& changes) {
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    change.make();
    EXPECT_EQ(refresh_redraws(), change.redraws);
    if (change.shown) {
      EXPECT_TRUE(change.shown());
    }
    EXPECT_FALSE(refresh_redraws()) << "idle after the change";
  }
}

TEST_F(RefreshTest, FirstRefreshDrawsAndIdleRefreshesDoNot) {
  EXPECT_TRUE(refresh_redraws());
  const CanvasItem* title = gui->canvas().find_text(QString::fromStdString(gui->_display_title()));
  EXPECT_NE(title, nullptr);
  const auto items = gui->canvas().items().size();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(refresh_redraws());
  EXPECT_EQ(gui->canvas().items().size(), items);
}

TEST_F(RefreshTest, EachShownChangeRedrawsOnce) {
  ScopedDebug debug(false);
  QuietCerr quiet;
  show();
  gui->_draw();
  const std::string label = device_label;
  std::atomic<UnitState> state{UnitState::Running};
  gui->set_unit_state([&state] { return state.load(); });
  const auto titled = [&](const char* title) { return gui->windowTitle() == QString::fromUtf8(title); };
  const std::vector<Change> changes = {
      {"a new log line", [&] { gui->add_log("[PSX] connected"); }, true,
       [&] { return gui->canvas().find_text(QStringLiteral("[PSX] connected")) != nullptr; }},
      {"a message without lines", [&] { gui->add_log(" \n\t"); }, false, {}},
      {"the device label in the title", [&] { device_label = "PFP4 FO"; }, true,
       [&] { return gui->canvas().find_text(QStringLiteral("Larkspan - PFP4 FO")) != nullptr; }},
      {"the active CDU", [&] { runtime.set_active_cdu("R"); }, true,
       [&] { return button_fill("R") == named_color(theme::BUTTON_ACTIVE_BG); }},
      {"the unit waited for", [&] { state = UnitState::Waiting; }, true,
       [&] { return titled("Larkspan - PFP4 FO (waiting for the CDU)"); }},
      {"the unit starting", [&] { state = UnitState::Starting; }, true,
       [&] { return titled("Larkspan - PFP4 FO (starting)"); }},
      {"the unit running", [&] { state = UnitState::Running; }, true, [&] { return titled("Larkspan - PFP4 FO"); }},
      {"a bridge thread handed over, not started", [&] { gui->set_bridge_thread(&bridge_state); }, true,
       [&] { return button_label("QUIT") == QStringLiteral("Close"); }},
      {"the bridge thread started", [&] { bridge_state.mark_started(); }, true,
       [&] { return button_label("QUIT") == QStringLiteral("Quit"); }},
      {"the bridge thread ended", [&] { bridge_state.mark_ended(); }, true,
       [&] { return button_label("QUIT") == QStringLiteral("Close"); }},
      {"the debug switch while the menu is closed", [&] { DEBUG.store(!DEBUG.load()); }, false, {}},
      {"the about panel opened without its redraw",
       [&] {
         attach_link();
         link->fail = true;
         gui->_show_about();  // the link fails: the handler skips its redraw
       },
       true, [&] { return gui->about_bounds().has_value(); }},
      {"the about panel closed without its redraw", [&] { gui->_close_about(); }, true,
       [&] { return !gui->about_bounds().has_value(); }},
      {"the size, while no resize event draws",
       [&] {
         gui->hide();  // a hidden window's resize event waits for the next show
         gui->resize(700, 500);
       },
       true,
       [&] {
         return gui->log_track_bounds() == CanvasRect{666, 67, 676, 433};
       }},
  };
  expect_refreshes([this] { return refresh_redraws(); }, changes);
  device_label = label;
}

TEST_F(RefreshTest, DebugSwitchRedrawsOnlyWhileTheMenuShowsIt) {
  ScopedDebug debug(false);
  show();
  gui->_draw();
  open_menu();
  EXPECT_FALSE(refresh_redraws());
  DEBUG.store(true);  // as another window or the command line would
  EXPECT_TRUE(refresh_redraws());
  EXPECT_NE(gui->canvas().find_text(QStringLiteral("\u2713 Debug logging")), nullptr);
  EXPECT_FALSE(refresh_redraws());
}

TEST_F(RefreshTest, MiniWindowRedrawsOnlyForTheActiveCdu) {
  show();
  gui->_toggle_mini_mode();
  ASSERT_TRUE(gui->mini_mode());
  const std::string label = device_label;
  bridge_state.mark_started();
  gui->set_bridge_thread(&bridge_state);
  const std::vector<Change> changes = {
      {"a new log line", [&] { gui->add_log("[PSX] connected"); }, false,
       [&] { return gui->log_lines().back() == "[PSX] connected"; }},  // stored all the same
      {"the device label", [&] { device_label = "PFP4 FO"; }, false, {}},
      {"the bridge thread ended", [&] { bridge_state.mark_ended(); }, false, {}},
      {"the active CDU", [&] { runtime.set_active_cdu("C"); }, true,
       [&] { return button_fill("C") == named_color(theme::BUTTON_ACTIVE_BG); }},
  };
  expect_refreshes([this] { return refresh_redraws(); }, changes);
  device_label = label;

  // Back in the full window, everything missed is drawn at once.
  gui->_toggle_mini_mode();
  EXPECT_NE(gui->canvas().find_text(QStringLiteral("[PSX] connected")), nullptr);
  EXPECT_EQ(button_label("QUIT"), QStringLiteral("Close"));
  EXPECT_FALSE(refresh_redraws());
}

TEST_F(RefreshTest, RunningWindowStaysUndrawnWhileIdleAndDrawsANewLine) {
  show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return gui->draw_count() > 0; }, 1000));
  QTest::qWait(BridgeGui::REFRESH_MS);  // let the refresh that follows the first show settle
  const auto idle = gui->draw_count();
  QTest::qWait(4 * BridgeGui::REFRESH_MS);
  EXPECT_EQ(gui->draw_count(), idle);
  // The refresh timer is running all the same: a message is drawn at its next turn.
  gui->add_log("[PSX] connected");
  EXPECT_TRUE(QTest::qWaitFor([&] { return gui->draw_count() == idle + 1; }, 1000));
  EXPECT_NE(gui->canvas().find_text(QStringLiteral("[PSX] connected")), nullptr);
}

}  // namespace
}  // namespace larkspan::testing
