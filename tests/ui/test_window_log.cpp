// The window's log: what is drawn, wrapping, and scrolling by wheel, track and thumb.
#include <QApplication>
#include <QFontMetrics>
#include <QWheelEvent>

#include "gui_fixture.h"

namespace larkspan::testing {
namespace {

class LogViewWindowTest : public GuiFixture {
 protected:
  void fill_lines(int count) {
    for (int i = 0; i < count; ++i) gui->_append_log("line " + std::to_string(i));
  }
  // The stored texts of the log lines drawn, top first.
  std::vector<std::string> drawn_lines() const {
    std::vector<std::string> texts;
    for (const auto& item : gui->canvas().items()) {
      // The canvas also holds the title and the button labels; the log's font family is what tells
      // its lines apart.
      if (item.kind == CanvasItem::Kind::Text && item.font.family() == QString::fromLatin1(theme::LOG_FONT_FAMILY)) {
        texts.push_back(item.text.toStdString());
      }
    }
    return texts;
  }
  void wheel(int vertical, int horizontal = 0) {
    // The third point is the pixel delta, left empty; the fourth is the angle delta, where 120 is
    // one notch. sendEvent delivers at once, so the offset can be read straight after, and the
    // event may live on the stack.
    QWheelEvent event(QPointF(200, 150), QPointF(200, 150), QPoint(), QPoint(horizontal, vertical), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(gui.get(), &event);
  }
};

TEST_F(LogViewWindowTest, EmptyLogShowsItsPlaceholder) {
  gui->_draw();
  const CanvasItem* placeholder = gui->canvas().find_text(QStringLiteral("No log messages yet."));
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(placeholder->bounds.x1, 28);
  EXPECT_EQ(placeholder->bounds.y1, 67);
  EXPECT_EQ(placeholder->color, named_color(theme::MUTED_FG));
  EXPECT_EQ(placeholder->font.pointSize(), 11);
  EXPECT_FALSE(gui->log_thumb_bounds().has_value());
}

TEST_F(LogViewWindowTest, LinesThatFitStartAtTheTopAndTheTrackDoesNothing) {
  gui->_append_log("Larkspan  v1.54\nPSX to PFPx bridge");
  gui->_append_log("Starting...");
  gui->_draw();
  // One append with a line break gives two lines, and the double space after the name is drawn as
  // one.
  EXPECT_EQ(drawn_lines(), (std::vector<std::string>{"Larkspan v1.54", "PSX to PFPx bridge", "Starting..."}));
  EXPECT_EQ(gui->canvas().find_text(QStringLiteral("No log messages yet.")), nullptr);
  const CanvasItem* third = gui->canvas().find_text(QStringLiteral("Starting..."));
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->bounds.x1, 28);
  EXPECT_EQ(third->bounds.y1, 67 + 2 * 17);
  EXPECT_EQ(third->color, named_color(theme::TEXT_FG));
  EXPECT_EQ(third->font.pointSize(), 10);
  EXPECT_FALSE(gui->log_thumb_bounds().has_value());

  show();
  click(QPoint(431, 100));
  click(QPoint(431, 290));
  EXPECT_EQ(gui->log_scroll_offset(), 0);
}

TEST_F(LogViewWindowTest, WheelScrollsThreeLinesAndClamps) {
  show();
  fill_lines(40);
  gui->_draw();
  EXPECT_EQ(drawn_lines().front(), "line 27");
  EXPECT_EQ(drawn_lines().back(), "line 39");
  EXPECT_EQ(gui->log_thumb_bounds()->y2, 298);

  wheel(-120);
  EXPECT_EQ(gui->log_scroll_offset(), 3);
  EXPECT_EQ(drawn_lines().front(), "line 24");
  EXPECT_LT(gui->log_thumb_bounds()->y2, 298);
  wheel(120);
  wheel(120);
  EXPECT_EQ(gui->log_scroll_offset(), 0);
  wheel(0, -120);  // horizontal scrolling leaves the log alone
  EXPECT_EQ(gui->log_scroll_offset(), 0);

  gui->_scroll_log(100);
  EXPECT_EQ(gui->log_scroll_offset(), 27);
  EXPECT_EQ(drawn_lines().front(), "line 0");
  EXPECT_EQ(gui->log_thumb_bounds()->y1, 67);
}

TEST_F(LogViewWindowTest, TrackPressMovesThreeLinesAwayFromThePress) {
  show();
  fill_lines(40);
  gui->_draw();
  // Offset 10 leaves free track both above and below the thumb, which the two clicks need.
  gui->_scroll_log(10);
  const CanvasRect thumb = *gui->log_thumb_bounds();
  ASSERT_GT(thumb.y1, 67);
  ASSERT_LT(thumb.y2, 298);
  // A press above the thumb lowers the offset, 10 - 3 = 7, and the thumb moves down; a press below
  // raises it again.
  click(QPoint(431, thumb.y1 - 1));
  EXPECT_EQ(gui->log_scroll_offset(), 7);
  click(QPoint(431, 298));
  EXPECT_EQ(gui->log_scroll_offset(), 10);
  EXPECT_FALSE(gui->log_dragging());
}

TEST_F(LogViewWindowTest, DraggingTheThumbShowsOldestAtTheTopAndNewestAtTheBottom) {
  show();
  fill_lines(40);
  gui->_draw();
  const CanvasRect thumb = *gui->log_thumb_bounds();
  QTest::mousePress(gui->windowHandle(), Qt::LeftButton, Qt::NoModifier, centre(thumb));
  EXPECT_TRUE(gui->log_dragging());
  EXPECT_EQ(gui->log_scroll_offset(), 0);  // nothing moves on the press itself
  // Both moves end outside the track, 67 to 298, and the drag still follows them to the nearest
  // end.
  QTest::mouseMove(gui->windowHandle(), QPoint(431, 20));
  EXPECT_EQ(gui->log_scroll_offset(), 27);
  EXPECT_EQ(drawn_lines().front(), "line 0");
  QTest::mouseMove(gui->windowHandle(), QPoint(431, 360));
  EXPECT_EQ(gui->log_scroll_offset(), 0);
  QTest::mouseRelease(gui->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(431, 360));
  EXPECT_FALSE(gui->log_dragging());
  // A drag after the release has to be ignored; the same pointer height gave 27 a moment ago.
  gui->_on_drag(QPoint(431, 20), QPoint(431, 20));
  EXPECT_EQ(gui->log_scroll_offset(), 0);
}

TEST_F(LogViewWindowTest, NothingScrollsBeforeTheFirstDrawOrInMiniMode) {
  fill_lines(40);
  // No track is known yet, so the count falls back to 10 and the wheel has no effect, although 40
  // lines would leave plenty to scroll.
  EXPECT_EQ(gui->_visible_log_line_count(), 10);
  gui->_on_mousewheel(-120);
  EXPECT_EQ(gui->log_scroll_offset(), 0);

  show();
  gui->_draw();
  EXPECT_EQ(gui->_visible_log_line_count(), 13);
  gui->_toggle_mini_mode();
  gui->_on_mousewheel(-120);
  gui->_scroll_log(5);
  EXPECT_EQ(gui->log_scroll_offset(), 0);
  // Lines keep being stored in mini mode.
  gui->_append_log("while small");
  EXPECT_EQ(gui->log_lines().back(), "while small");
}

TEST_F(LogViewWindowTest, AScrolledViewKeepsItsDistanceFromTheNewestLine) {
  fill_lines(40);
  gui->_draw();
  gui->_scroll_log(5);
  EXPECT_EQ(drawn_lines().back(), "line 34");
  // The offset is a distance from the newest line, so it stays 5 while the text moves on by three:
  // 42 - 5 = 37.
  gui->_append_log("line 40\nline 41\nline 42");
  gui->_draw();
  EXPECT_EQ(gui->log_scroll_offset(), 5);
  EXPECT_EQ(drawn_lines().back(), "line 37");
}

TEST_F(LogViewWindowTest, OffsetIsClampedWhenTheWindowGrows) {
  fill_lines(40);
  gui->_draw();
  gui->_scroll_log(27);
  ASSERT_EQ(gui->log_scroll_offset(), 27);
  // The old offset of 27 is too large now: with 33 lines visible the maximum is 40 - 33 = 7, and
  // _draw has to lower it.
  gui->resize(460, 700);  // content 566 high: 33 lines drawn
  gui->_draw();
  EXPECT_EQ(gui->log_scroll_offset(), 7);
  EXPECT_EQ(drawn_lines().front(), "line 0");
  EXPECT_EQ(drawn_lines().size(), 33u);
}

TEST_F(LogViewWindowTest, WideningTheWindowRewrapsAtOnce) {
  std::string words;
  for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
  gui->_append_log(words);
  gui->_draw();
  const auto narrow = gui->_wrapped_log_lines().size();
  EXPECT_GE(narrow, 3u);
  // The text area grows from 386 to 1326 wide. A wrap kept from the narrower window would give the
  // same count and fail here.
  gui->resize(1400, 365);
  gui->_draw();
  EXPECT_LT(gui->_wrapped_log_lines().size(), narrow);
}

TEST_F(LogViewWindowTest, OverlongWordPiecesFitTheContentArea) {
  const std::string word(300, 'x');
  gui->_append_log(word + " tail");
  gui->_draw();
  const QFontMetrics metrics(log_view_font(), gui.get());
  const auto visual = gui->_wrapped_log_lines();
  ASSERT_GE(visual.size(), 2u);
  std::string joined;
  // i + 1 < size leaves out the last piece, which carries the tail and is checked separately. The
  // pieces joined must give the word back with no character lost or added.
  for (std::size_t i = 0; i + 1 < visual.size(); ++i) {
    EXPECT_LE(metrics.horizontalAdvance(QString::fromStdString(visual[i])), gui->log_content_width());
    joined += visual[i];
  }
  // The last piece goes on with the word that follows.
  EXPECT_EQ(visual.back().substr(visual.back().size() - 5), " tail");
  joined += visual.back().substr(0, visual.back().size() - 5);
  EXPECT_EQ(joined, word);
  // A longer piece would not have fitted.
  EXPECT_GT(metrics.horizontalAdvance(QString::fromStdString(visual[0] + "x")), gui->log_content_width());
}

TEST_F(LogViewWindowTest, CommandBoxIsNeverWrapped) {
  const std::string box = "\u2502 CDU-ALTN  ALTN page mode    \u2502";
  // The boxed line comes back whole at a width far too small for it, and its runs of spaces are
  // kept, unlike the double space of an ordinary line.
  EXPECT_EQ(gui->_wrap_log_line(box, 80), std::vector<std::string>{box});
  EXPECT_EQ(gui->_wrap_log_line("x y", 80), std::vector<std::string>{"x y"});
}

}  // namespace
}  // namespace larkspan::testing
