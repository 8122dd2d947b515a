#include <gtest/gtest.h>

#include "cdu_fixtures.h"
#include "core/app_info.h"
#include "core/error.h"
#include "support/log_recorder.h"

namespace larkspan::testing {
namespace {

// A clock that notes each pause together with the number of reports written before it.
class PauseRecorder final : public Clock {
 public:
  // The recorder keeps a reference, so the unit has to outlive it.
  explicit PauseRecorder(const VirtualUnit& unit) : unit_(unit) {}
  double now() const override { return 0; }
  void sleep_for(double seconds) const override { pauses.emplace_back(seconds, unit_.written_count()); }
  // The display never waits on a condition; should it start to, the wait ends at once.
  bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, double,
                  const std::function<bool()>& done) const override {
    return done();
  }
  // Mutable because sleep_for() is const in the Clock interface and still has to append. The pair
  // holds the seconds, then the reports written so far.
  mutable std::vector<std::pair<double, std::size_t>> pauses;

 private:
  const VirtualUnit& unit_;
};

// A sender on a unit of its own, with the synthetic font and a clock that notes its pauses.
struct PausedSender {
  PausedSender() { sender.set_font_payload(synthetic_font_payload()); }

  std::shared_ptr<VirtualUnit> unit = std::make_shared<VirtualUnit>();
  PauseRecorder clock{*unit};
  RuntimeConfig runtime;
  DirectHidDisplaySender sender{unit,  std::make_shared<std::mutex>(), PFP_DEST_DEFAULT, runtime,
                                clock, [] { return TEST_TIME_ID; }};
};

// Built from FONT_CREDIT, so that a new credit text does not break the log checks.
const std::string FONT_LOG_LINE = std::string("[CDU] Loading Larkspan MCDU fonts (glyphs from ") + FONT_CREDIT + ")";

TEST(DisplayStart, UploadsFontsPaletteAndClearIn462ReportsAndOneSecond) {
  LogRecorder log;
  SenderRig rig;
  rig.sender.start();
  EXPECT_TRUE(rig.sender.started());
  // 0.3 + 0.05 + 0.2 + 0.05 + 0.2 + 0.1 + 0.1 seconds. The tolerance is there because these
  // fractions are not exact in binary.
  EXPECT_NEAR(rig.clock.total_slept(), 1.0, 1e-9);

  const auto written = rig.unit->written();
  // Each font takes 221 reports, init 17 and the clear 3: 442 + 17 + 3 = 462.
  ASSERT_EQ(written.size(), 462U);
  // large head, large data, small head, small data, init, clear
  EXPECT_EQ(written[0][3], 42);
  for (std::size_t i = 1; i < 220; ++i) ASSERT_EQ(written[i][3], 56) << i;
  // 116 glyph records of 100 bytes are 11600 bytes. They go out as 23 commands with 29 bytes ahead
  // of each chunk, 12267 bytes in all: 219 full reports and 3 bytes.
  EXPECT_EQ(written[220][3], 3);
  EXPECT_EQ(written[221][3], 42);
  EXPECT_EQ(written[441][3], 3);
  EXPECT_EQ(written[458][3], 18);
  EXPECT_EQ(written[461][3], 7);
  // Six calls: each one leaves one counter value unused after its last report.
  EXPECT_EQ(written[0][2], 1);
  EXPECT_EQ(written[1][2], 3);
  // This is report 222, and two finished calls before it have each skipped a value: 222 + 2.
  EXPECT_EQ(written[221][2], 224);
  // 467 does not fit a byte and wraps to 211.
  EXPECT_EQ(written[461][2], static_cast<std::uint8_t>(462 + 5));

  // Google Test evaluates the streamed message on failure only, so front() is not reached while
  // the list is empty.
  EXPECT_TRUE(rig.display.problems().empty()) << rig.display.problems().front();
  for (std::uint32_t slot : {1U, 2U}) {
    const auto head = rig.display.font_head(slot);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->glyph_width, 23);
    EXPECT_EQ(head->glyph_height, 32);
    EXPECT_EQ(head->record_count, 116U);
    const auto glyphs = rig.display.glyphs(slot);
    ASSERT_EQ(glyphs.size(), 116U);
    // Records start at code point 0x20, so index 33 is 0x41. Row 20 lies inside the bar of both
    // fonts, rows 3-28 and 10-28.
    EXPECT_EQ(glyphs[33].code_point, U'A');
    EXPECT_EQ(glyphs[33].rows[20], 0x3FFFF8U);
  }
  EXPECT_TRUE(rig.display.palette_entry(4, 28).has_value());
  EXPECT_EQ(log.messages(), (std::vector<std::string>{FONT_LOG_LINE, "[CDU] ready"}));
}

TEST(DisplayStart, PausesFallBetweenTheCalls) {
  PausedSender paused;
  std::shared_ptr<VirtualUnit>& unit = paused.unit;
  PauseRecorder& clock = paused.clock;
  DirectHidDisplaySender& sender = paused.sender;
  sender.start();
  const std::vector<std::pair<double, std::size_t>> expected{{0.3, 0},   {0.05, 1},  {0.2, 221}, {0.05, 222},
                                                             {0.2, 442}, {0.1, 459}, {0.1, 462}};
  EXPECT_EQ(clock.pauses, expected);

  // Started again, for a unit plugged back in: the same stream without the settle pause.
  const auto first = unit->written();
  unit->clear_written();
  clock.pauses.clear();
  sender.start();
  const std::vector<std::pair<double, std::size_t>> again{{0.05, 1},  {0.2, 221}, {0.05, 222},
                                                          {0.2, 442}, {0.1, 459}, {0.1, 462}};
  EXPECT_EQ(clock.pauses, again);
  const auto second = unit->written();
  ASSERT_EQ(second.size(), first.size());
  // The same commands; only the counter in byte 2 runs on.
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_TRUE(std::equal(first[i].begin() + 3, first[i].end(), second[i].begin() + 3)) << "report " << i;
  }
}

// A start-up that is to stop ends at the pause it is in, without a moment of that pause and
// without the rest of the stream: the unit has exactly the reports written before it.
TEST(DisplayStart, AStopEndsTheStartAtEachOfItsPauses) {
  // The reports written before each pause: the settle pause, then one after each command stream.
  for (const std::size_t written_before : {0U, 1U, 221U, 222U, 442U, 459U, 462U}) {
    SCOPED_TRACE(written_before);
    LogRecorder log;
    PausedSender paused;
    const VirtualUnit& unit = *paused.unit;
    EXPECT_FALSE(paused.sender.start_unless([&] { return unit.written_count() >= written_before; }));
    EXPECT_EQ(unit.written_count(), written_before);
    for (const auto& [seconds, written] : paused.clock.pauses) {
      EXPECT_LT(written, written_before) << "paused " << seconds << " s after the stop";
    }
    EXPECT_FALSE(paused.sender.started());
    EXPECT_FALSE(log.contains("[CDU] ready"));
  }
}

TEST(DisplayStart, FontFailureEndsStartBeforeAnythingIsSent) {
  LogRecorder log;
  SenderRig rig;
  // An empty container apart from one character: PFPF2 where font_container() writes PFPF1, then
  // four section counts of 0. It replaces the payload set by the rig.
  rig.sender.set_font_payload(base64_encode(hex("50 46 50 46 32 00 00 00 00")));
  try {
    rig.sender.start();
    ADD_FAILURE() << "start succeeded";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::Font);
    EXPECT_EQ(error.message(),
              "Embedded Larkspan MCDU font could not be loaded: ValueError: invalid font payload header");
  }
  // The font has to be decoded before the first command call, or the unit would be left with part
  // of a start-up.
  EXPECT_EQ(rig.unit->written_count(), 0U);
  EXPECT_EQ(rig.sender.counter(), 0);
  EXPECT_FALSE(rig.sender.started());
  EXPECT_FALSE(log.contains("[CDU] ready"));

  rig.sender.send_lines({"HELLO"}, std::nullopt);
  rig.sender.show_welcome_screen(VERSION, 3.0);
  EXPECT_EQ(rig.unit->written_count(), 0U);
}

TEST(DisplayStart, WriteFailurePassesUnchangedAndLeavesTheSenderStopped) {
  SenderRig rig;
  // Report 100 falls in the large font's data, which spans reports 2 to 221.
  rig.device->fail_from = 100;
  try {
    rig.sender.start();
    ADD_FAILURE() << "start succeeded";
  } catch (const Error& error) {
    // A write error during the font upload keeps its own kind and is not wrapped as a font error,
    // so a caller can tell a bad font from a lost unit.
    EXPECT_EQ(error.kind(), ErrorKind::Io);
    EXPECT_EQ(error.message(), "hid.write returned 0 bytes");
  }
  EXPECT_EQ(rig.unit->written_count(), 99U);
  EXPECT_FALSE(rig.sender.started());
}

TEST(DisplayScreens, NothingIsDrawnBeforeStart) {
  SenderRig rig;
  rig.sender.send_lines(std::vector<std::string>(14, "TEXT"), std::nullopt);
  rig.sender.show_welcome_screen(VERSION, 3.0);
  EXPECT_EQ(rig.unit->written_count(), 0U);
  EXPECT_EQ(rig.clock.total_slept(), 0.0);

  // The blank screen does not wait for start.
  rig.sender.force_blank_display();
  // 336 cells of 3 bytes are 1008 bytes, exactly 16 reports with 63 bytes of cells each.
  EXPECT_EQ(rig.unit->written_count(), 16U);
  EXPECT_EQ(rig.display.screens_received(), 1);
}

TEST(DisplayScreens, SendLinesDrawsAFrameAndLogsAtDebugLevel) {
  LogRecorder log;
  ScopedDebug debug(true);
  SenderRig rig;
  rig.start_and_clear();
  log.clear();
  rig.sender.send_lines({"HELLO"}, std::nullopt);
  // One line is enough for a whole frame: the cells without text are sent too.
  EXPECT_EQ(rig.unit->written_count(), 16U);
  EXPECT_EQ(rig.display.row_text(0), "HELLO                   ");
  EXPECT_EQ(log.messages(), std::vector<std::string>{"[CDU] direct HID frame sent"});

  ScopedDebug quiet(false);
  log.clear();
  rig.sender.send_lines({"HELLO"}, std::nullopt);
  EXPECT_TRUE(log.messages().empty());
}

TEST(DisplayScreens, RuntimeColorComesFromTheRuntimeState) {
  SenderRig rig;
  rig.start_and_clear();
  rig.runtime.set_from_qi248(true, false);  // CRT unit: green
  ASSERT_EQ(rig.runtime.get_cdu_color(), "g");
  rig.sender.send_lines({"AB"}, std::nullopt);
  EXPECT_EQ(rig.display.screen()[0], (DisplayCell{U'A', 'g', false, false}));
  // The sender is neither rebuilt nor restarted, so it must read the color at each send; a copy
  // taken at start() would fail here.
  rig.runtime.set_from_qi248(true, true);
  rig.sender.send_lines({"AB"}, std::nullopt);
  EXPECT_EQ(rig.display.screen()[0], (DisplayCell{U'A', 'w', false, false}));
}

TEST(DisplayScreens, WelcomeScreenLayoutAndWait) {
  SenderRig rig;
  rig.start_and_clear();
  const double slept_before = rig.clock.total_slept();
  rig.sender.show_welcome_screen("1.54", 3.0);
  EXPECT_NEAR(rig.clock.total_slept() - slept_before, 3.0, 1e-9);
  EXPECT_EQ(rig.unit->written_count(), 16U);
  ASSERT_EQ(rig.display.screens_received(), 1);
  const auto screen = rig.display.screen();

  auto colors_of = [&](int row, int column, int length) {
    std::string colors;
    for (int i = 0; i < length; ++i)
      colors.push_back(screen[static_cast<std::size_t>(row) * 24 + static_cast<std::size_t>(column + i)].color);
    return colors;
  };
  EXPECT_EQ(rig.display.row_text(3), "        LARKSPAN        ");
  // The cycle c g y w m begins again after five letters.
  EXPECT_EQ(colors_of(3, 8, 8), "cgywmcgy");
  EXPECT_EQ(rig.display.row_text(5), "      BRIDGE v1.54      ");
  // The cycle g c w y counts the space as well: the space at position 6 takes w, and the v after
  // it gets y.
  EXPECT_EQ(colors_of(5, 6, 12), "gcwygcwygcwy");
  // Searching backwards from position 0 can match at the first column only, which makes this a
  // prefix test.
  EXPECT_EQ(rig.display.row_text(11).rfind("FONT: B612 MONO", 0), 0U);
  EXPECT_NE(rig.display.row_text(12).find("SIL OPEN FONT LICENSE"), std::string::npos);
  EXPECT_NE(rig.display.row_text(12).back(), ' ');
  EXPECT_NE(rig.display.row_text(8).find_first_not_of(' '), std::string::npos);

  // 14 rows of 24 cells. Spaces have to be white even within colored text, and small type is
  // confined to rows 11 and 12.
  for (int index = 0; index < 336; ++index) {
    const DisplayCell& cell = screen[static_cast<std::size_t>(index)];
    const int row = index / 24;
    SCOPED_TRACE(index);
    EXPECT_FALSE(cell.inverted);
    if (cell.character == U' ') {
      EXPECT_EQ(cell.color, 'w');
    }
    if (row == 11 || row == 12) {
      EXPECT_EQ(cell.color, 'w');
      if (cell.character != U' ') {
        EXPECT_TRUE(cell.small);
      }
    } else {
      EXPECT_FALSE(cell.small);
    }
    if (row != 3 && row != 5 && row != 8 && row != 11 && row != 12) {
      EXPECT_EQ(cell, DisplayCell{});
    }
  }
  // Row 8 cycles y w c g m from its first character.
  const auto row8 = rig.display.row_text(8);
  const auto first = static_cast<int>(row8.find_first_not_of(' '));
  EXPECT_EQ(colors_of(8, first, 1), "y");

  // Without a wait the call returns at once.
  const double slept = rig.clock.total_slept();
  rig.sender.show_welcome_screen("1.54", 0);
  EXPECT_EQ(rig.clock.total_slept(), slept);
}

TEST(DisplayScreens, WriteFailureStopsTheScreenAtTheFailingReport) {
  SenderRig rig;
  rig.start_and_clear();
  // attempts() still includes the start-up writes, which clear_written() does not reset, so the
  // limit is set relative to it: four reports pass and the fifth fails.
  rig.device->fail_from = rig.device->attempts() + 5;
  try {
    rig.sender.send_lines({"A"}, std::nullopt);
    ADD_FAILURE() << "send_lines succeeded";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "hid.write returned 0 bytes");
  }
  EXPECT_EQ(rig.unit->written_count(), 4U);
  // The device goes on failing once fail_from is reached, so both calls throw at their first write
  // and the count stays at 4.
  EXPECT_THROW(rig.sender.show_welcome_screen(VERSION, 3.0), Error);
  EXPECT_THROW(rig.sender.force_blank_display(), Error);
  EXPECT_EQ(rig.unit->written_count(), 4U);
}

// A screen cut by a write that fails with the unit still plugged in: the unit waits for the
// rest of its cells. The next screen sends that rest first, so that the unit finishes the cut
// screen and reads the new one from its first cell; a screen whose first report failed owes
// nothing. Lower-case o and r make cells of 4 and 5 bytes, so that reports end inside cells.
TEST(DisplayScreens, TheRestOfAScreenCutByAFailedWriteGoesOutBeforeTheNextScreen) {
  // A row has eight groups of "ro ", each 5 + 4 + 3 = 12 bytes, so 14 rows make 1344 bytes; 21
  // reports of 63 hold 1323 and a 22nd is needed.
  const std::vector<std::string> cut_page(14, "ro ro ro ro ro ro ro ro");  // 22 reports
  const std::vector<std::string> next_page(14, "NEXT");                    // 16 reports
  // These cover nothing sent, one report sent, a cut in the middle and just the last report
  // missing. After one report the 63 bytes end 3 bytes into a cell.
  for (const std::size_t failing_report : {1, 2, 11, 22}) {
    SCOPED_TRACE("report " + std::to_string(failing_report) + " failing");
    SenderRig rig;
    rig.start_and_clear();
    const int screens = rig.display.screens_received();
    rig.unit->fail_one_write_after(failing_report - 1);
    EXPECT_THROW(rig.sender.send_lines(cut_page, std::nullopt), Error);

    rig.sender.send_lines(next_page, std::nullopt);
    // With report 2 failing, 21 reports are owed and the total is 1 + 21 + 16 = 38.
    const std::size_t rest = failing_report == 1 ? 0 : 22 - (failing_report - 1);
    EXPECT_EQ(rig.unit->written_count(), failing_report - 1 + rest + 16);
    EXPECT_TRUE(rig.display.problems().empty()) << ::testing::PrintToString(rig.display.problems());
    // The cut screen counts as received once its rest arrives, hence two screens instead of one.
    EXPECT_EQ(rig.display.screens_received(), screens + (rest > 0 ? 2 : 1));
    EXPECT_EQ(rig.display.screen(), lines_to_display_cells(next_page, std::nullopt, 'w'));
  }
}

TEST(DisplayScreens, FinishingCutStreamsSendsOnlyTheOwedRest) {
  SenderRig rig;
  rig.start_and_clear();
  rig.sender.finish_cut_streams();
  EXPECT_EQ(rig.unit->written_count(), 0U);
  rig.unit->fail_one_write_after(5);
  EXPECT_THROW(rig.sender.send_lines({"CUT"}, std::nullopt), Error);
  // Five reports went out before the cut and the other 11 go now, with no new frame after them.
  rig.sender.finish_cut_streams();
  EXPECT_EQ(rig.unit->written_count(), 16U);
  EXPECT_EQ(rig.display.row_text(0), "CUT" + std::string(21, ' '));
  // The rest was paid off by the call before, so repeating it must not send it twice.
  rig.sender.finish_cut_streams();
  EXPECT_EQ(rig.unit->written_count(), 16U);
  EXPECT_TRUE(rig.display.problems().empty()) << ::testing::PrintToString(rig.display.problems());
}

TEST(DisplayStop, BlanksTheScreenAndSwallowsErrors) {
  LogRecorder log;
  ScopedDebug debug(true);
  {
    SenderRig rig;
    rig.sender.stop();
    EXPECT_EQ(rig.unit->written_count(), 16U);
    EXPECT_EQ(rig.display.screen(), make_blank_display());
  }
  {
    // A closed unit is expected at shutdown: no message at all.
    SenderRig rig;
    rig.unit->close();
    EXPECT_NO_THROW(rig.sender.stop());
    // The log has not been cleared since the first block, so this also shows that the plain stop
    // there logged nothing.
    EXPECT_TRUE(log.messages().empty());
  }
  {
    SenderRig rig;
    rig.unit->fail_writes(true);
    EXPECT_NO_THROW(rig.sender.stop());
    EXPECT_EQ(log.messages(), std::vector<std::string>{"[CDU] shutdown error: IOError: hid.write returned 0 bytes"});
  }
  // Removes the shutdown error of the block above, which would otherwise fail the check for an
  // empty log.
  log.clear();
  {
    ScopedDebug quiet(false);
    SenderRig rig;
    rig.unit->fail_writes(true);
    EXPECT_NO_THROW(rig.sender.stop());
    EXPECT_TRUE(log.messages().empty());
  }
}

TEST(DisplayStop, ForceBlankOnAClosedUnitReportsNotOpen) {
  SenderRig rig;
  rig.unit->close();
  try {
    // Unlike stop(), this call lets the error out. The test catches std::exception because it
    // checks the error through is_not_open_error() and not through a kind or message.
    rig.sender.force_blank_display();
    ADD_FAILURE() << "no error";
  } catch (const std::exception& error) {
    EXPECT_TRUE(is_not_open_error(error));
  }
}

}  // namespace
}  // namespace larkspan::testing
