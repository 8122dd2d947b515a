// What the window paints where: the full and mini windows at the smallest size and at a larger
// one, the menu and the about panel, and the texts that follow the window's state.
#include <QFontMetrics>
#include <string>
#include <vector>

#include "core/app_info.h"
#include "gui_fixture.h"

namespace larkspan::testing {
namespace {

// One window size and what has to be found on the canvas for it. The glyph, panel, track, menu and
// about boxes are full rectangles, while the version text is pinned by its right edge only,
// because its width depends on the font.
struct LayoutCase {
  int width;
  int height;
  CanvasRect glyph;
  CanvasRect panel;
  CanvasRect track;
  std::vector<std::pair<std::string, CanvasRect>> buttons;
  CanvasRect menu;
  CanvasRect about;
  int version_right;
  // Width of the log's text box, which is less than the panel's: 414 - 28 = 386 in the small
  // window and 654 - 28 = 626 in the large one.
  int content_width;
};

const std::vector<LayoutCase>& layout_cases() {
  // Built once and returned by reference, so several tests can loop over the same table.
  static const std::vector<LayoutCase> cases = {
      {460,
       365,
       {422, 10, 446, 40},
       {16, 49, 444, 306},
       {426, 67, 436, 298},
       {{"L", {16, 319, 86, 349}},
        {"C", {94, 319, 164, 349}},
        {"R", {172, 319, 242, 349}},
        {"MODE", {268, 319, 338, 349}},
        {"QUIT", {356, 319, 444, 349}}},
       {274, 42, 444, 192},
       {52, 105, 408, 285},
       416,
       386},
      {700,
       500,
       {662, 10, 686, 40},
       {16, 49, 684, 441},
       {666, 67, 676, 433},
       {{"L", {16, 454, 86, 484}},
        {"C", {94, 454, 164, 484}},
        {"R", {172, 454, 242, 484}},
        {"MODE", {268, 454, 338, 484}},
        {"QUIT", {596, 454, 684, 484}}},
       {514, 42, 684, 192},
       {52, 105, 648, 420},
       656,
       626},
  };
  return cases;
}

// The anchor point of a text box, within the one pixel that halving may lose.
void expect_near(int actual, int expected, const char* what) { EXPECT_NEAR(actual, expected, 1) << what; }

class LayoutTest : public GuiFixture {};

TEST_F(LayoutTest, FullLayoutAtTwoSizes) {
  for (const auto& c : layout_cases()) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    gui->resize(c.width, c.height);
    // The bounds read below belong to the last drawing, so the resize has to be followed by a draw
    // before they are compared.
    gui->_draw();

    EXPECT_EQ(gui->menu_button_bounds(), c.glyph);
    EXPECT_EQ(gui->button_bounds(), c.buttons);
    EXPECT_EQ(gui->log_track_bounds(), c.track);
    EXPECT_EQ(gui->log_content_width(), c.content_width);
    EXPECT_EQ(fill_at(c.panel), named_color(theme::PANEL_BG));
    EXPECT_EQ(fill_at(c.track), named_color("#D7CABB"));
    EXPECT_FALSE(gui->menu_bounds().has_value());
    EXPECT_FALSE(gui->about_bounds().has_value());

    const CanvasItem* title = gui->canvas().find_text(QString::fromStdString(gui->_display_title()));
    ASSERT_NE(title, nullptr);
    // The second light ends at x = 42 and the title starts 10 pixels after it. This edge is exact,
    // unlike the vertical middle, which may be off by the pixel lost in halving the text's height.
    EXPECT_EQ(title->bounds.x1, 52) << "after the two status lights";
    expect_near((title->bounds.y1 + title->bounds.y2) / 2, 25, "title middle");
    EXPECT_TRUE(title->font.bold());
    EXPECT_EQ(title->font.pointSize(), 15);
    EXPECT_EQ(title->color, named_color(theme::TITLE_FG));

    const CanvasItem* version = gui->canvas().find_text(QString("v") + VERSION);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->bounds.x2, c.version_right);
    EXPECT_FALSE(version->font.bold());

    const CanvasItem* glyph = gui->canvas().find_text(QString(QChar(0x22EF)));
    ASSERT_NE(glyph, nullptr);
    // The glyph's text ends at the 16-pixel margin, x = 444 in the small window. The rectangle
    // that takes the clicks reaches 2 pixels further, to 446.
    EXPECT_EQ(glyph->bounds.x2, c.width - 16);
    EXPECT_EQ(glyph->font.pointSize(), 18);

    EXPECT_EQ(button_label("L"), "CDU L");
    EXPECT_EQ(button_label("C"), "CDU C");
    EXPECT_EQ(button_label("R"), "CDU R");
    EXPECT_EQ(button_label("MODE"), "Mini");
    EXPECT_EQ(button_label("QUIT"), "Quit");
  }
}

// The two lights before the title show the unit and the simulator link in their colours, a
// change of either is redrawn at the next refresh, and each explains itself in its tooltip.
TEST_F(LayoutTest, StatusLightsShowTheUnitAndTheSimulatorWithTheirReasons) {
  StatusLights lights;
  // The callback reads the local variable by reference, so assigning to it in the loop is enough
  // to change what the window sees at its next refresh. The variable must outlive the last
  // refresh.
  gui->set_status_lights([&] { return lights; });
  const CanvasRect unit_light{16, 20, 26, 30};
  const CanvasRect simulator_light{32, 20, 42, 30};
  // Finds a light by its exact rectangle. If there is no such ellipse, the invalid colour returned
  // matches no named one, so the check fails instead of crashing.
  const auto ellipse_fill = [&](const CanvasRect& bounds) {
    for (const auto& item : gui->canvas().items()) {
      if (item.kind == CanvasItem::Kind::Ellipse && item.bounds == bounds) return item.fill;
    }
    return QColor();
  };
  struct Case {
    StatusLights lights;
    const char* unit_color;
    const char* simulator_color;
    std::string unit_text;
    std::string simulator_text;
  };
  // Each case differs from the one before it, and the first from the default lights, so every
  // refresh has a change to show. Between the last two, both lights keep their colour and only the
  // unit's state and the texts differ, yet a redraw is still expected; comparing colours would
  // miss it.
  const std::vector<Case> cases = {
      {{UnitLight::Absent, "not found (VID=4098 PID=BB37)", SimulatorLight::Connecting,
        "127.0.0.1:10747: connection refused"},
       theme::LIGHT_OFF,
       theme::LIGHT_PENDING,
       "CDU: absent\nnot found (VID=4098 PID=BB37)",
       "PSX: connecting\n127.0.0.1:10747: connection refused"},
      {{UnitLight::NoPermission, "no permission to open /dev/hidraw3", SimulatorLight::Connected,
        "connected to 127.0.0.1:10747"},
       theme::LIGHT_FAULT,
       theme::LIGHT_GOOD,
       "CDU: no permission\nno permission to open /dev/hidraw3",
       "PSX: connected\nconnected to 127.0.0.1:10747"},
      {{UnitLight::Running, "PFP7 CPT running", SimulatorLight::Lost, "connection lost: closed by the simulator"},
       theme::LIGHT_GOOD,
       theme::LIGHT_FAULT,
       "CDU: running\nPFP7 CPT running",
       "PSX: link lost\nconnection lost: closed by the simulator"},
      {{UnitLight::Released, "the bridge has stopped", SimulatorLight::Off, "the link has stopped"},
       theme::LIGHT_OFF,
       theme::LIGHT_OFF,
       "CDU: not in use\nthe bridge has stopped",
       "PSX: not connected\nthe link has stopped"},
      // As the window starts, and after a bridge that never started a link.
      {StatusLights{}, theme::LIGHT_OFF, theme::LIGHT_OFF, "CDU: absent\nlooking for the CDU",
       "PSX: not connected\nnot started"},
  };
  // Draws the default lights once, so that the first case's count starts from a window that is
  // already painted.
  gui->_draw();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit_text);
    lights = c.lights;
    const auto draws = gui->draw_count();
    gui->_refresh();
    EXPECT_EQ(gui->draw_count(), draws + 1) << "a change of a light is redrawn";
    EXPECT_EQ(ellipse_fill(unit_light), named_color(c.unit_color));
    EXPECT_EQ(ellipse_fill(simulator_light), named_color(c.simulator_color));
    // The tooltip has two lines: the light's name with a short word for its state, then the reason
    // as it was handed in.
    EXPECT_EQ(status_light_text(StatusLight::Unit, lights), c.unit_text);
    EXPECT_EQ(status_light_text(StatusLight::Simulator, lights), c.simulator_text);
  }
  ASSERT_TRUE(gui->layout().has_value());
  // The points are the middles of the two lights: (16 + 26) / 2 = 21 and (32 + 42) / 2 = 37, at
  // height 25.
  EXPECT_EQ(status_light_at(*gui->layout(), 21, 25), StatusLight::Unit);
  EXPECT_EQ(status_light_at(*gui->layout(), 37, 25), StatusLight::Simulator);
  EXPECT_EQ(status_light_at(*gui->layout(), 80, 25), std::nullopt) << "the title";
  gui->_toggle_mini_mode();
  gui->_draw();
  EXPECT_EQ(status_light_at(*gui->layout(), 21, 25), std::nullopt) << "the mini window has no header";
}

TEST_F(LayoutTest, MenuAndAboutPanelAtTwoSizes) {
  show();
  for (const auto& c : layout_cases()) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    gui->resize(c.width, c.height);
    gui->_draw();
    // The menu is placed from the right margin: at width 460 this is 444, so the dividing lines
    // run from 274 to 444 and the item texts start at 284.
    const int right = c.width - 16;

    open_menu();
    EXPECT_EQ(gui->menu_bounds(), c.menu);
    EXPECT_EQ(fill_at(c.menu), named_color(theme::MENU_BG));
    EXPECT_TRUE(has_item(CanvasItem::Kind::Line, CanvasRect{right - 170, 72, right, 72}));
    EXPECT_TRUE(has_item(CanvasItem::Kind::Line, CanvasRect{right - 170, 102, right, 102}));
    EXPECT_TRUE(has_item(CanvasItem::Kind::Line, CanvasRect{right - 170, 132, right, 132}));
    EXPECT_TRUE(has_item(CanvasItem::Kind::Line, CanvasRect{right - 170, 162, right, 162}));
    // The null entry stands for the debug item, whose text depends on the debug switch and has its
    // own test. It keeps its place in the array because the index gives the row: item 2 is
    // expected at 57 + 60 = 117.
    const char* items[] = {"Copy log", nullptr, "   CDU screen", "Settings\u2026", "About"};
    for (int i = 0; i < 5; ++i) {
      if (items[i] == nullptr) continue;
      const CanvasItem* text = gui->canvas().find_text(QString::fromUtf8(items[i]));
      ASSERT_NE(text, nullptr) << items[i];
      EXPECT_EQ(text->bounds.x1, right - 160);
      expect_near((text->bounds.y1 + text->bounds.y2) / 2, 57 + 30 * i, items[i]);
    }

    // The menu is still open here on purpose: showing the about panel has to close it, so the two
    // never appear together.
    gui->_show_about();
    EXPECT_FALSE(gui->menu_open());
    EXPECT_FALSE(gui->menu_bounds().has_value());
    EXPECT_EQ(gui->about_bounds(), c.about);
    EXPECT_EQ(fill_at(c.about), named_color(theme::PANEL_BG));
    // The panel covers everything else: it is the last rectangle drawn.
    const auto& items_drawn = gui->canvas().items();
    // Items are kept in drawing order and later ones cover earlier ones, so the search runs from
    // the end. A rectangle drawn after the panel would lie over it.
    const auto last_rect = std::find_if(items_drawn.rbegin(), items_drawn.rend(), [](const CanvasItem& item) {
      return item.kind == CanvasItem::Kind::Rectangle;
    });
    ASSERT_NE(last_rect, items_drawn.rend());
    EXPECT_EQ(last_rect->bounds, c.about);

    const int middle = c.width / 2;
    struct Line {
      QString text;
      int y;
      const char* color;
      int points;
    };
    // Heights are offsets from the panel, so one table serves both sizes. The closing hint hangs
    // from the bottom edge and the rest from the top: in the small window the first line is at 105
    // + 26 = 131 and the hint at 285 - 20 = 265.
    std::vector<Line> lines = {
        {QStringLiteral("Larkspan"), c.about.y1 + 26, theme::TEXT_FG, 14},
        {QString("Version ") + VERSION, c.about.y1 + 50, theme::MUTED_FG, 11},
        {QStringLiteral("Larkspan MCDU font: B612 Mono"), c.about.y1 + 76, theme::TEXT_FG, 11},
        {QStringLiteral("SIL Open Font License 1.1"), c.about.y1 + 96, theme::MUTED_FG, 11},
        {QStringLiteral("Click anywhere to close"), c.about.y2 - 20, theme::MUTED_FG, 10},
    };
    // The components: the Windows packages hold their DLLs and licences beside the program.
#if defined(__MINGW32__)
    lines.push_back(
        {QStringLiteral("Qt (LGPLv3), hidapi (BSD), MinGW run-time"), c.about.y1 + 120, theme::TEXT_FG, 11});
#else
    lines.push_back(
        {QStringLiteral("Built with Qt 6 (LGPLv3) and hidapi (BSD)"), c.about.y1 + 120, theme::TEXT_FG, 11});
#endif
#if defined(_WIN32)
    // This line is added on Windows only; elsewhere its height, 105 + 140 = 245, stays empty and
    // the lines around it do not move up.
    lines.push_back({QStringLiteral("Their licences: THIRD-PARTY-NOTICES.txt"), c.about.y1 + 140, theme::MUTED_FG, 11});
#endif
    for (const auto& line : lines) {
      const CanvasItem* text = gui->canvas().find_text(line.text);
      ASSERT_NE(text, nullptr) << line.text.toStdString();
      expect_near((text->bounds.x1 + text->bounds.x2) / 2, middle, "centre column");
      expect_near((text->bounds.y1 + text->bounds.y2) / 2, line.y, "line height");
      EXPECT_EQ(text->color, named_color(line.color));
      EXPECT_EQ(text->font.pointSize(), line.points);
    }
    // Every line fits inside the panel.
    for (const auto& line : lines) {
      // The pointer needs no check here, since the loop above has already stopped the test if a
      // text was missing. Text width depends on the installed fonts, so a longer line has to be
      // tried against the small window, where the panel is 356 wide.
      const CanvasItem* text = gui->canvas().find_text(line.text);
      EXPECT_GT(text->bounds.x1, c.about.x1) << line.text.toStdString();
      EXPECT_LT(text->bounds.x2, c.about.x2) << line.text.toStdString();
    }
    // Closes the panel before the next size, so that each pass starts from the plain window.
    gui->_close_about();
    EXPECT_FALSE(gui->about_bounds().has_value());
  }
}

TEST_F(LayoutTest, DefaultAboutLinesSitAtTheirHeights) {
  gui->_draw();
  gui->_show_about();
  std::vector<int> middles;
  for (const auto& item : gui->canvas().items()) {
    // A text counts as the panel's when its top left corner, moved one pixel inwards, lies in the
    // panel. The middles are collected in drawing order, so the comparison by index also requires
    // the lines to be drawn from top to bottom.
    if (item.kind == CanvasItem::Kind::Text && gui->about_bounds()->contains(item.bounds.x1 + 1, item.bounds.y1 + 1)) {
      middles.push_back((item.bounds.y1 + item.bounds.y2) / 2);
    }
  }
#if defined(_WIN32)
  const std::vector<int> expected = {131, 155, 181, 201, 225, 245, 265};
#else
  // No line for where the components' licences are: the system's packages hold them.
  const std::vector<int> expected = {131, 155, 181, 201, 225, 265};
#endif
  // Has to stop the test on a mismatch, because the loop below indexes both lists by the length of
  // the expected one.
  ASSERT_EQ(middles.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(middles[i], expected[i], 1) << i;
}

TEST_F(LayoutTest, DebugMenuItemShowsTheSwitch) {
  show();
  gui->_draw();
  {
    ScopedDebug on(true);
    open_menu();
    EXPECT_NE(gui->canvas().find_text(QStringLiteral("\u2713 Debug logging")), nullptr);
  }
  gui->_draw();
  {
    ScopedDebug off(false);
    // The menu opened in the first block is still open, so drawing again is enough to show the
    // other state of the switch.
    gui->_draw();
    // Spaces take the place of the tick, so the item keeps its text when the switch is off. The
    // exact string matters: the number of leading spaces is part of what is looked up.
    EXPECT_NE(gui->canvas().find_text(QStringLiteral("   Debug logging")), nullptr);
    EXPECT_EQ(gui->canvas().find_text(QStringLiteral("\u2713 Debug logging")), nullptr);
  }
}

TEST_F(LayoutTest, ActiveCduButtonIsMarked) {
  // The active unit is set on the runtime, not on the window, which picks it up when it draws. The
  // mark is both a fill colour and bold text, and it must not spread to the other CDU buttons or
  // to the mode button.
  runtime.set_active_cdu("C");
  gui->_draw();
  EXPECT_EQ(button_fill("C"), named_color(theme::BUTTON_ACTIVE_BG));
  EXPECT_EQ(button_fill("L"), named_color(theme::BUTTON_BG));
  EXPECT_EQ(button_fill("MODE"), named_color(theme::BUTTON_BG));
  const CanvasItem* active = text_inside(*gui->button_bounds("C"));
  const CanvasItem* other = text_inside(*gui->button_bounds("R"));
  ASSERT_NE(active, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(active->font.bold());
  EXPECT_FALSE(other->font.bold());
  EXPECT_EQ(active->font.pointSize(), 12);
}

TEST_F(LayoutTest, QuitReadsCloseOnlyOnceAHandedOverThreadIsNotAlive) {
  gui->_draw();
  EXPECT_EQ(button_label("QUIT"), "Quit");
  // From here the label depends on whether the thread is alive, and one that has not started
  // counts as not alive. Before the hand-over the label is Quit, so having no thread is not
  // treated like having one that ended.
  gui->set_bridge_thread(&bridge_state);
  gui->_draw();
  EXPECT_EQ(button_label("QUIT"), "Close");  // handed over, not started yet
  bridge_state.mark_started();
  gui->_draw();
  EXPECT_EQ(button_label("QUIT"), "Quit");
  bridge_state.mark_ended();
  gui->_draw();
  EXPECT_EQ(button_label("QUIT"), "Close");
}

TEST_F(LayoutTest, TitleNamesTheSettingsFileAndTheUnitStateAndStopsShortOfTheVersion) {
  struct Case {
    std::string settings_name;
    UnitState state;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"", UnitState::Running, "Larkspan - PFP7 CPT"},
      {"", UnitState::Waiting, "Larkspan - PFP7 CPT (waiting for the CDU)"},
      {"", UnitState::Starting, "Larkspan - PFP7 CPT (starting)"},
      {"captain.ini", UnitState::Running, "Larkspan - PFP7 CPT - captain.ini"},
      {"captain.ini", UnitState::Waiting, "Larkspan - PFP7 CPT - captain.ini (waiting for the CDU)"},
      {"a settings file with a very long name indeed.ini", UnitState::Starting,
       "Larkspan - PFP7 CPT - a settings file with a very long name indeed.ini (starting)"},
  };
  UnitState state = UnitState::Running;
  gui->set_unit_state([&state] { return state; });
  // The bridge has to count as alive, or the button would read Close and the label check at the
  // end of each pass would fail.
  bridge_state.mark_started();
  gui->set_bridge_thread(&bridge_state);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    gui->set_settings_name(c.settings_name);
    state = c.state;
    gui->_refresh();
    EXPECT_EQ(gui->_display_title(), c.title);
    // The window's own title takes the whole text; only the copy drawn in the header is shortened,
    // as checked below.
    EXPECT_EQ(gui->windowTitle().toStdString(), c.title);

    const CanvasItem* title = nullptr;
    for (const auto& item : gui->canvas().items()) {
      // The title is found by its place, because its text may be cut: it starts at x = 52 and ends
      // above the log panel, whose top is at 49.
      if (item.kind == CanvasItem::Kind::Text && item.bounds.x1 == 52 && item.bounds.y2 < 49) {
        title = &item;
        break;
      }
    }
    ASSERT_NE(title, nullptr);
    const std::string drawn = title->text.toStdString();
    if (drawn != c.title) {
      // Elided: the start of the title and an ellipsis.
      const std::string ellipsis = "\u2026";
      ASSERT_TRUE(drawn.ends_with(ellipsis)) << drawn;
      // The ellipsis takes three bytes in UTF-8, so its size is taken from the string and not
      // counted as one character. What remains must be an unchanged beginning of the full title.
      EXPECT_TRUE(c.title.starts_with(drawn.substr(0, drawn.size() - ellipsis.size()))) << drawn;
    }
    const CanvasItem* version = gui->canvas().find_text(QString("v") + VERSION);
    ASSERT_NE(version, nullptr);
    EXPECT_LT(title->bounds.x2, version->bounds.x1) << drawn;
    EXPECT_EQ(button_label("QUIT"), "Quit");
  }
  // The longest titles do not fit the smallest window.
  gui->_draw();
  // Makes sure that the shortening is really exercised: if this title fitted, the branch for a cut
  // title might never run and the test would still pass.
  EXPECT_EQ(gui->canvas().find_text(QString::fromStdString(cases.back().title)), nullptr);
}

TEST_F(LayoutTest, MiniLayoutHasOnlyTheCduButtons) {
  show();
  // No explicit draw follows, so the toggle itself has to resize the window and lay it out again
  // before the bounds are read.
  gui->_toggle_mini_mode();
  ASSERT_TRUE(gui->mini_mode());
  const std::vector<std::pair<std::string, CanvasRect>> expected = {
      {"L", {16, 8, 86, 38}}, {"C", {94, 8, 164, 38}}, {"R", {172, 8, 242, 38}}};
  EXPECT_EQ(gui->button_bounds(), expected);
  EXPECT_FALSE(gui->menu_button_bounds().has_value());
  EXPECT_FALSE(gui->log_track_bounds().has_value());
  // The exact count catches anything left over from the full window, such as the header or the log
  // panel, which the bounds above would not all reveal.
  EXPECT_EQ(gui->canvas().items().size(), 6u);  // three rectangles, three labels
  EXPECT_EQ(gui->size(), QSize(258, 46));
}

TEST_F(LayoutTest, RedrawUsesTheLayoutOfTheWindowSizeAndState) {
  show();
  for (const auto& c : layout_cases()) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    gui->resize(c.width, c.height);
    gui->_draw();
    ASSERT_TRUE(gui->layout().has_value());
    // Ties the window to the layout function: what it keeps after a draw must equal the function's
    // result for its size and state. The numbers themselves are covered by the tests of that
    // function and by the table above.
    EXPECT_EQ(*gui->layout(), window_layout(c.width, c.height, WindowState{}));
    open_menu();
    EXPECT_EQ(*gui->layout(), window_layout(c.width, c.height, WindowState{WindowMode::Full, true, false}));
    gui->_show_about();
    EXPECT_EQ(*gui->layout(), window_layout(c.width, c.height, WindowState{WindowMode::Full, false, true}));
    // Returns to the state with neither menu nor panel, which the first comparison of the next
    // pass expects.
    gui->_close_about();
  }
  gui->_toggle_mini_mode();
  EXPECT_EQ(*gui->layout(), window_layout(258, 46, WindowState{WindowMode::Mini}));
}

TEST_F(LayoutTest, TitleFollowsTheDeviceLabel) {
  device_label = "PFP4 FO";
  // The label is read again at a refresh, so a change after the window was made reaches both the
  // window's title and the drawn one. This title is short enough to be drawn in full, so it can be
  // found by its text.
  gui->_refresh();
  EXPECT_EQ(gui->windowTitle(), "Larkspan - PFP4 FO");
  EXPECT_NE(gui->canvas().find_text(QStringLiteral("Larkspan - PFP4 FO")), nullptr);
}

}  // namespace
}  // namespace larkspan::testing
