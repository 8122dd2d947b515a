// The intake, fed directly with text as the receive thread would hand it over, on a fake clock.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/text.h"
#include "psx/cdu_table.h"
#include "psx_test_parts.h"

namespace larkspan::testing {
namespace {

// Hands PSX text straight to a link that is made but not started, so parsing, caching and commands
// run on the test's own thread and their immediate effects can be checked when the call returns.
// Cached lines are seen only through recorded frames, drawn either at once or when the frame timer
// ends. That timer runs on a fake clock: a test must advance the clock, then allow a little real
// time for the frame. Frames, lights and log messages pile up in recorders, so tests that count
// them clear the recorder or use a new one.
class PsxIntakeTest : public PsxLinkFixture {
 protected:
  void SetUp() override {
    PsxLinkFixture::SetUp();
    // The clock must be chosen before the link is made, because a link receives its clock when
    // constructed.
    use_fake_clock();
    make_link();
  }
  // An exception thrown while a line is handled reaches the caller, which the last test relies on.
  void feed(const std::string& text) { link->_handle_psx_text(text); }
  // Lets the frame timer run out, then waits briefly for a frame that should not come.
  bool frame_after_timer(std::size_t count) {
    // The advance takes no real time, so the short real wait is what gives a wrongly drawn frame
    // the chance to appear.
    fake->advance(FRAME_DELAY);
    return display->wait_for_frames(count, 0.05);
  }
  // Feeds lines of the active CDU, lets the frame timer draw and forgets all frames.
  void feed_visible(const std::string& text) {
    display->clear();  // so that the wait below is for this frame, not an earlier one
    feed(text);
    fake->advance(FRAME_DELAY);
    // A time-out here returns from this helper only; the calling test is marked as failed but goes
    // on.
    ASSERT_TRUE(display->wait_for_frames(1, 2.0));
    display->clear();
  }
  // An immediate frame of the active CDU as the caches hold it now.
  Drawing redraw() {
    // Setting the CDU that is already active still draws, before the call returns. A frame waiting
    // for the timer cannot disturb the count, since the fake clock stands still meanwhile.
    const std::size_t before = display->frame_count();
    EXPECT_TRUE(link->set_active_cdu(runtime.get_active_cdu()));
    EXPECT_EQ(display->frame_count(), before + 1);
    return *display->last_frame();
  }
  // Lines for all 14 rows of a CDU: "{tag}{row}" padded with dots.
  static std::string screen_text(int first_qs, const std::string& tag) {
    // For example, first_qs 76 with tag "C" gives Qs76=C0 up to Qs89=C13, the whole screen of the
    // centre CDU.
    std::string text;
    for (int row = 0; row < 14; ++row) {
      text += "Qs" + std::to_string(first_qs + row) + "=" + tag + std::to_string(row) + "\n";
    }
    return text;
  }
};

TEST_F(PsxIntakeTest, LinesSplitAcrossChunksAtEveryBytePosition) {
  // Mixes LF, CR LF, a doubled CR, blank lines and a value that itself holds "=", so the cuts also
  // fall inside line ends and just before or after them.
  const std::string text = "Qs62=AB\r\nQi86=5\r\n\r\n\nQs63=X=Y\nQs75=SCRATCH\r\r\n";
  // The first and last cuts make one of the two chunks empty, which must be harmless too.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    display->clear();
    // A recorder for each cut lets the check below demand exactly one mask; a shared one would
    // collect a 5 from every round.
    auto fresh_lights = std::make_shared<LightsRecorder>();
    link = std::make_unique<PsxSender>("127.0.0.1", psx.port(), display, fresh_lights, 0.02, runtime, link_context(),
                                       link_clock());  // fresh caches
    feed(text.substr(0, cut));
    feed(text.substr(cut));
    const Drawing frame = redraw();
    EXPECT_EQ(frame.lines[0], "AB");
    EXPECT_EQ(frame.lines[1], "X=Y");
    EXPECT_EQ(frame.lines[13], "SCRATCH");
    EXPECT_EQ(fresh_lights->masks(), std::vector<long long>{5});
  }
}

TEST_F(PsxIntakeTest, LinesFedOneByteAtATimeAndPartialLinesWait) {
  for (const char c : std::string("Qs62=AB")) feed(std::string(1, c));
  // The buffered "AB" and this "C" form a single line, so row 0 becomes ABC.
  feed("C\nQs63=X\n");
  feed("Qs64=PARTIAL");  // no LF yet: not a line
  const Drawing frame = redraw();
  EXPECT_EQ(frame.lines[0], "ABC");
  EXPECT_EQ(frame.lines[1], "X");
  EXPECT_EQ(frame.lines[2], "");
}

TEST_F(PsxIntakeTest, OnlyTheScreenAndColorRangesAreCached) {
  // The screens take Qs62 to Qs103, three CDUs of 14 rows, so Qs61 and Qs104 lie just outside. The
  // bare "Qs62" has no "=" and is ignored, and "Qs62=A=B" is split at its first "=" only.
  feed("Qs10=X\nQs300=X\nQs600=X\nQs61=X\nQs104=X\nQsAB=X\nQs=X\nQs62\nQs62=A=B\nQs500=rrr\n");
  const Drawing frame = redraw();
  EXPECT_EQ(frame.lines[0], "A=B");
  for (int row = 1; row < 14; ++row) EXPECT_EQ(frame.lines[static_cast<std::size_t>(row)], "") << row;
  ASSERT_TRUE(frame.colors.has_value());
  EXPECT_EQ((*frame.colors)[0], "rrr");
}

TEST_F(PsxIntakeTest, LinesOfInactiveCdusAreCachedAndShownAfterASwitch) {
  // Qs76 to Qs89 and the colours from Qs514 belong to C; Qs90 is the first row of R and must not
  // show up on C.
  feed(screen_text(76, "C") + "Qs514=ggg\nQs90=R0\n");
  EXPECT_FALSE(frame_after_timer(1)) << "lines of an inactive CDU draw nothing";
  // The letter is taken in either case and stored as a capital.
  ASSERT_TRUE(link->set_active_cdu("c"));
  EXPECT_EQ(runtime.get_active_cdu(), "C");
  const Drawing frame = *display->last_frame();
  for (int row = 0; row < 14; ++row) EXPECT_EQ(frame.lines[static_cast<std::size_t>(row)], "C" + std::to_string(row));
  EXPECT_EQ((*frame.colors)[0], "ggg");
  // An unknown letter is refused and leaves the active CDU as it was.
  EXPECT_FALSE(link->set_active_cdu("X"));
  EXPECT_EQ(runtime.get_active_cdu(), "C");
}

TEST_F(PsxIntakeTest, LightsOfTheActiveCduAreAppliedOnChangeOnly) {
  // Only two of these reach the lights: the first 5, then the 6, whose spaces are trimmed. The
  // repeated 5 is no change, Qi87 and Qi88 belong to C and R, and "x" is not a number.
  feed("Qi86=5\r\n\r\n\r\nQi86=5\nQi87=1\nQi88=2\nQi86= 6 \nQi86=x\n");
  EXPECT_EQ(lights->masks(), (std::vector<long long>{5, 6}));
  EXPECT_TRUE(log.contains("[CDU LIGHTS] Qi86=5 / 0x0005"));

  // The memory is emptied by a switch: the same value is applied again once back.
  ASSERT_TRUE(link->set_active_cdu("C"));
  // With C active, Qi87=1 is applied although the same value came earlier, because it was not C's
  // turn then. Qi86=7 is now the inactive one and is dropped.
  feed("Qi87=1\nQi86=7\n");
  ASSERT_TRUE(link->set_active_cdu("L"));
  // The first 6 is applied although 6 was also L's last mask before the switch; the second is a
  // repeat. The full sequence is therefore 5, 6, 1, 6.
  feed("Qi86=6\nQi86=6\n");
  EXPECT_EQ(lights->masks(), (std::vector<long long>{5, 6, 1, 6}));
}

TEST_F(PsxIntakeTest, BlankingOfTheActiveCduRedrawsAtOnce) {
  // This leaves the frame count at zero, so the counts below cover the blanking frames alone.
  feed_visible(screen_text(62, "L"));
  feed("Qi89=1\n");
  ASSERT_EQ(display->frame_count(), 1u) << "blanking is drawn without waiting for the frame timer";
  const Drawing blank = *display->last_frame();
  EXPECT_EQ(blank.lines, std::vector<std::string>(14, ""));
  EXPECT_FALSE(blank.colors.has_value());
  EXPECT_TRUE(log.contains("[CDU BLANK] Qi89 CDU L=1"));
  EXPECT_TRUE(log.contains("[CDU BLANK] CDU L screen blanked value=1"));

  feed("Qi89=1\n");
  EXPECT_EQ(display->frame_count(), 1u) << "an unchanged value does nothing";
  // Blanking hides the cached rows without erasing them, so L5 is back without being sent again.
  feed("Qi89=0\n");
  ASSERT_EQ(display->frame_count(), 2u);
  EXPECT_EQ(display->last_frame()->lines[5], "L5");
}

TEST_F(PsxIntakeTest, BlankingOfAnInactiveCduShowsAfterTheSwitch) {
  // Qi90 is C's blanking value: it is logged and remembered at once, but draws nothing while L is
  // active.
  feed(screen_text(76, "C") + "Qi90=1\n");
  EXPECT_TRUE(log.contains("[CDU BLANK] Qi90 CDU C=1"));
  EXPECT_FALSE(frame_after_timer(1));
  ASSERT_TRUE(link->set_active_cdu("C"));
  // C0 to C13 are in the cache, yet the frame is empty because the remembered blanking wins.
  EXPECT_EQ(display->last_frame()->lines, std::vector<std::string>(14, ""));
}

TEST_F(PsxIntakeTest, Qi248SetsColorAndAtcModeAndRedrawsOnChange) {
  feed_visible(screen_text(62, "L") + "Qs500=rrr\n");

  feed("Qi248=8192\n");  // next-generation FMC, CRT unit
  EXPECT_EQ(runtime.get_cdu_color(), "g");
  EXPECT_EQ(runtime.get_cdu_atc_altn(), 1);
  EXPECT_TRUE(log.contains("[CONFIG] Qi248=8192 / 0x00002000 -> CDU Left, CDU_COLOR=g, CDU_ATC_ALTN=1"));
  ASSERT_EQ(display->frame_count(), 1u);
  EXPECT_FALSE(display->last_frame()->colors.has_value()) << "a CRT unit draws no colour lines";

  feed("Qs500=ccc\n");  // cached, not drawn on a CRT unit
  fake->advance(FRAME_DELAY);
  // The colour line still starts the frame timer, so a second frame comes, again without colours.
  ASSERT_TRUE(display->wait_for_frames(2, 2.0));
  EXPECT_FALSE(display->last_frame()->colors.has_value());

  // This value is 0x80000, a single bit that makes the left unit an LCD. The mode in force drops
  // to 0 while the user's own choice stays 1, so the two must be kept apart.
  feed("Qi248=524288\n");  // legacy FMC, LCD unit
  EXPECT_EQ(runtime.get_cdu_color(), "w");
  EXPECT_EQ(runtime.get_cdu_atc_altn(), 0);
  EXPECT_EQ(runtime.get_cdu_atc_altn_user(), 1);
  ASSERT_EQ(display->frame_count(), 3u);
  ASSERT_TRUE(display->last_frame()->colors.has_value());
  // The colour shown is the one received while colours were not drawn, which proves that it was
  // cached.
  EXPECT_EQ((*display->last_frame()->colors)[0], "ccc");

  // With the log emptied first, the checks show that a repeated value neither draws nor logs.
  log.clear();
  feed("Qi248=524288\n");
  EXPECT_EQ(display->frame_count(), 3u);
  EXPECT_TRUE(log.messages().empty());

  // Applied again at a switch, with the new CDU's LCD bit: C's bit is not set.
  ASSERT_TRUE(link->set_active_cdu("C"));
  EXPECT_EQ(runtime.get_cdu_color(), "g");
  EXPECT_TRUE(log.contains("[CONFIG] Qi248=524288 / 0x00080000 -> CDU Center, CDU_COLOR=g, CDU_ATC_ALTN=0"));
}

TEST_F(PsxIntakeTest, ScratchpadSwitchCommandsSwitchAtOnceAndKeepTheCachedLine) {
  struct Case {
    std::string text;
    std::string target;
  };
  // Case and outer spaces do not matter. A hyphen goes with a letter and a single space with a
  // word.
  const std::vector<Case> cases{{" cdu-c ", "C"},   {"CDU CENTER", "C"}, {"cdu centre", "C"}, {"CDU-R", "R"},
                                {"CDU RIGHT", "R"}, {"CDU-L", "L"},      {"Cdu Left", "L"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each command must start from a CDU other than its target, or no switch could be seen.
    ASSERT_TRUE(runtime.set_active_cdu(c.target == "L" ? "R" : "L"));
    // Fetched before the command is fed, since the active CDU differs afterwards and the source is
    // needed to switch back.
    const CduConfig& source = active_cdu_config(runtime);
    // The scratchpad is the last of a CDU's screen lines, for example Qs75 for L and Qs103 for R.
    const int scratchpad = source.screen_qs_lines.back();
    feed_visible("Qs" + std::to_string(scratchpad) + "=OLD\n");
    feed("Qs" + std::to_string(scratchpad) + "=" + c.text + "\n");
    EXPECT_EQ(runtime.get_active_cdu(), c.target);
    ASSERT_EQ(display->frame_count(), 1u) << "the switch draws at once";
    ASSERT_TRUE(link->set_active_cdu(std::string(source.letter)));
    EXPECT_EQ(display->last_frame()->lines[13], "OLD") << "a command never enters the cache";
  }
}

TEST_F(PsxIntakeTest, TextsThatAreNotCommandsAreOrdinaryScratchpadLines) {
  // These break the form in turn: a doubled space, an unknown letter, a hyphen with a word, a
  // leading character and no target at all.
  for (const std::string text : {"CDU  LEFT", "CDU-X", "CDU-LEFT", "XCDU-C", "CDU"}) {
    feed("Qs75=" + text + "\n");
    EXPECT_EQ(runtime.get_active_cdu(), "L") << text;
    EXPECT_EQ(redraw().lines[13], text);
  }
  // A command on an inactive CDU's scratchpad is only stored.
  feed("Qs89=CDU-L\n");
  // Qs89 is C's scratchpad. Making C active shows the stored text but does not run it, or the link
  // would jump back to L.
  ASSERT_TRUE(link->set_active_cdu("C"));
  EXPECT_EQ(display->last_frame()->lines[13], "CDU-L");
  EXPECT_EQ(runtime.get_active_cdu(), "C");
}

TEST_F(PsxIntakeTest, LinesAfterASwitchInTheSameChunkFollowTheNewCdu) {
  // The switch takes effect between lines: Qi88 is R's and is applied, while Qi86 is L's and by
  // then inactive.
  feed("Qs75=CDU-R\nQi88=9\nQi86=4\n");
  EXPECT_EQ(lights->masks(), std::vector<long long>{9});
}

TEST_F(PsxIntakeTest, AtcAndAltnCommandsSetAndSaveTheMode) {
  feed_visible("Qs75=SCRATCH\n");
  feed("Qs75=cdu-atc\n");
  EXPECT_EQ(runtime.get_cdu_atc_altn_user(), 0);
  EXPECT_EQ(runtime.get_cdu_atc_altn(), 0);
  EXPECT_TRUE(log.contains("[CONFIG] FMC ATC_KEY=ATC saved to larkspan.ini"));
  ASSERT_GE(display->frame_count(), 1u);
  // Only the first frame is checked, so further frames may follow it.
  EXPECT_EQ(display->frames().front().lines[13], "") << "the command leaves the scratchpad at once";
  EXPECT_NE(to_lower(read_file(dir.path() / "larkspan.ini")).find("atc_key = atc"), std::string::npos);

  // On a legacy FMC the choice is stored and saved; the mode in force stays 0.
  feed("Qi248=524288\nQs75=CDU ALTN\n");
  EXPECT_EQ(runtime.get_cdu_atc_altn_user(), 1);
  EXPECT_EQ(runtime.get_cdu_atc_altn(), 0);
  EXPECT_TRUE(log.contains("[CONFIG] FMC ATC_KEY=ALTN saved to larkspan.ini"));
  EXPECT_NE(to_lower(read_file(dir.path() / "larkspan.ini")).find("atc_key = altn"), std::string::npos);
}

// A settings file given with --settings is named as such in the message.
TEST_F(PsxIntakeTest, TheSavedLineNamesTheSettingsFileInUse) {
  const auto captain = dir.path() / "captain.ini";
  // The function that saves and the file name shown in the log are separate parts of the context,
  // so the test checks both the message and the file written.
  PsxSender named("127.0.0.1", psx.port(), display, lights, 0.02, runtime,
                  PsxLinkContext{"PFP7 CPT", setting_saver(captain), true, "captain.ini"}, *fake);
  named._handle_psx_text("Qs75=CDU-ATC\n");
  EXPECT_TRUE(log.contains("[CONFIG] FMC ATC_KEY=ATC saved to captain.ini"));
  EXPECT_NE(to_lower(read_file(captain)).find("atc_key = atc"), std::string::npos);
}

TEST_F(PsxIntakeTest, SetAtcKeyModeAcceptsOnlyAtcAndAltn) {
  // A refused word must change nothing: the choice stays 1 and no settings file is created.
  EXPECT_FALSE(link->set_atc_key_mode("ALT"));
  EXPECT_FALSE(link->set_atc_key_mode(""));
  EXPECT_EQ(runtime.get_cdu_atc_altn_user(), 1);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "larkspan.ini"));
  EXPECT_TRUE(link->set_atc_key_mode(" atc "));
  EXPECT_EQ(runtime.get_cdu_atc_altn_user(), 0);
  EXPECT_TRUE(log.contains("[CONFIG] FMC ATC_KEY=ATC saved to larkspan.ini"));
}

TEST_F(PsxIntakeTest, OverLongLinesAreDiscardedWithBoundedMemoryAndLaterLinesArrive) {
  constexpr std::size_t limit = std::size_t{64} * 1024;
  // The extra 8 KiB leaves room for a 4096-byte read on top of a full line.
  constexpr std::size_t memory_bound = limit + std::size_t{8} * 1024;  // about 64 KiB
  struct Case {
    const char* name;
    std::size_t value_bytes;  // of the line "Qs63=" + value + CR
    std::size_t piece_bytes;  // handed over at a time; 0: all at once
    bool kept;
  };
  // The limit covers the name, the value and the CR but not the LF. With limit - 5 bytes of value
  // the line has 5 + 65531 + 1 = 65537 bytes, one too many; with limit - 6 it has exactly 65536
  // and is kept.
  const std::vector<Case> cases = {
      {"16 MB in reads of 4096 bytes", std::size_t{16} * 1024 * 1024, 4096, false},
      {"16 MB in one piece", std::size_t{16} * 1024 * 1024, 0, false},
      {"one byte over the limit, whole", limit - 5, 0, false},
      {"one byte over the limit, in reads", limit - 5, 4096, false},
      {"at the limit", limit - 6, 4096, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    display->clear();
    log.clear();
    // A new link also starts with no discards behind it. The fake clock does not move between
    // cases, so with one link the later discards would be held back for a summary instead of being
    // logged in full.
    link = std::make_unique<PsxSender>("127.0.0.1", psx.port(), display, lights, 0.02, runtime, link_context(),
                                       link_clock());  // fresh caches
    const std::string value(c.value_bytes, 'x');
    const std::string text = "Qs62=BEFORE\nQs63=" + value + "\r\nQs64=AFTER\n";
    std::size_t most_memory = 0;
    if (c.piece_bytes == 0) {
      feed(text);
      most_memory = link->_rx_buffer_capacity();
    } else {
      for (std::size_t at = 0; at < text.size(); at += c.piece_bytes) {
        link->_handle_psx_text(std::string_view(text).substr(at, c.piece_bytes));
        // Measured after every read, because the buffer could grow in the middle of the long line
        // and shrink again before its end.
        most_memory = std::max(most_memory, link->_rx_buffer_capacity());
      }
    }
    EXPECT_LE(most_memory, memory_bound);
    const Drawing frame = redraw();
    EXPECT_EQ(frame.lines[0], "BEFORE");
    // On a fresh cache, an empty row shows that no part of the discarded line was stored.
    EXPECT_EQ(frame.lines[1].size(), c.kept ? value.size() : 0u);
    EXPECT_TRUE(!c.kept || frame.lines[1] == value);
    EXPECT_EQ(frame.lines[2], "AFTER");
    const std::vector<std::string> discarded = {"[PSX RX] discarded an over-long line (" +
                                                std::to_string(5 + c.value_bytes + 1) + " bytes)"};
    std::vector<std::string> rx_messages;
    for (const auto& m : log.messages()) {
      // Other messages may be logged along the way; only those about received text are compared.
      if (m.rfind("[PSX RX]", 0) == 0) rx_messages.push_back(m);
    }
    EXPECT_EQ(rx_messages, c.kept ? std::vector<std::string>{} : discarded);
  }
}

TEST_F(PsxIntakeTest, TheLineLimitCountsReceivedBytesAndEachLineIsDecodedWhole) {
  constexpr std::size_t limit = std::size_t{64} * 1024;
  const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD, three bytes for each invalid one
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // of the line "Qs62=..."
    std::string shown;                // empty: discarded
  };
  std::string invalid_shown;
  // The kept line holds 65531 invalid bytes, which decode to 196593 bytes. A limit applied to
  // decoded text would wrongly discard it.
  for (std::size_t i = 0; i < limit - 5; ++i) invalid_shown += replacement;
  // In the third case, decoding each read by itself would turn both halves of the character into
  // replacements. In the fourth, the LF must still end the line although the byte before it
  // announced a longer character.
  const std::vector<Case> cases = {
      {"invalid bytes up to the limit", {"Qs62=" + std::string(limit - 5, '\xFF') + "\n"}, invalid_shown},
      {"invalid bytes one over the limit", {"Qs62=" + std::string(limit - 4, '\xFF') + "\n"}, ""},
      {"a character cut between two reads", {"Qs62=A\xC3", "\xA9\n"}, "A\xC3\xA9"},
      {"a character cut short", {"Qs62=A\xC3", "\nQs63=B\n"}, "A" + replacement},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    link = std::make_unique<PsxSender>("127.0.0.1", psx.port(), display, lights, 0.02, runtime, link_context(),
                                       link_clock());  // fresh caches
    for (const auto& piece : c.pieces) feed(piece);
    EXPECT_EQ(redraw().lines[0], c.shown);
    EXPECT_EQ(log_has_prefix("[PSX RX] discarded"), c.shown.empty());
  }
}

TEST_F(PsxIntakeTest, AFloodOfOverLongLinesLogsTheFirstThenASummaryASecond) {
  // Without its LF the line has 5 + 65536 = 65541 bytes, the number the message gives.
  const std::string over_long = "Qs62=" + std::string(std::size_t{64} * 1024, 'x') + "\n";
  const auto feed_over_long = [&](int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += over_long;
    feed(text);
  };
  const auto rx_messages = [&] {
    std::vector<std::string> out;
    for (const auto& m : log.messages()) {
      if (m.rfind("[PSX RX]", 0) == 0) out.push_back(m);
    }
    return out;
  };
  const std::string first = "[PSX RX] discarded an over-long line (" + std::to_string(over_long.size() - 1) + " bytes)";

  // The first line is logged at once and the other 99 are only counted.
  feed_over_long(100);
  EXPECT_EQ(rx_messages(), std::vector<std::string>{first});
  fake->advance(0.9);
  // These fall within the same second, so the summary is to report 99 + 20 = 119.
  feed_over_long(20);
  EXPECT_FALSE(eventually([&] { return rx_messages().size() > 1; }, 0.05)) << "the summary waits a second";
  fake->advance(0.1);
  ASSERT_TRUE(eventually([&] { return rx_messages().size() == 2; }, 2.0));
  EXPECT_EQ(rx_messages().back(), "[PSX RX] discarded 119 more over-long lines");

  // A flood that goes on gets one summary a second.
  feed_over_long(5);
  fake->advance(0.5);
  feed_over_long(5);
  EXPECT_FALSE(eventually([&] { return rx_messages().size() > 2; }, 0.05));
  fake->advance(0.5);
  ASSERT_TRUE(eventually([&] { return rx_messages().size() == 3; }, 2.0));
  EXPECT_EQ(rx_messages().back(), "[PSX RX] discarded 10 more over-long lines");

  // After a quiet second the next flood's first line is logged in full again.
  fake->advance(1.0);
  feed_over_long(1);
  EXPECT_EQ(rx_messages().size(), 4u);
  EXPECT_EQ(rx_messages().back(), first);
  // The single line was already logged in full, so no summary of zero lines may follow.
  fake->advance(2.0);
  EXPECT_FALSE(eventually([&] { return rx_messages().size() > 4; }, 0.05)) << "nothing left to sum up";
}

TEST_F(PsxIntakeTest, AFailureInsideALineLeavesTheRestOfTheChunkForLater) {
  display->fail_sends = true;
  // Qs62 is cached, then Qi89=1 draws at once and the failing display throws through feed. Qs63
  // has not been handled yet and stays in the buffer.
  EXPECT_THROW(feed("Qs62=FIRST\nQi89=1\nQs63=LATER\n"), Error);
  display->fail_sends = false;
  EXPECT_FALSE(frame_after_timer(1)) << "the lost frame is not tried again by itself";
  // An empty chunk is enough to take up the buffered lines, and Qs63 then starts the frame timer.
  feed("");  // the next read hands the remaining lines on
  fake->advance(FRAME_DELAY);
  ASSERT_TRUE(display->wait_for_frames(1, 2.0)) << "Qs63 is a visible line";
  EXPECT_EQ(display->last_frame()->lines, std::vector<std::string>(14, "")) << "Qi89=1 was applied";
  // Lifting the blanking shows both rows, so neither the line before the failure nor the one after
  // it was lost.
  feed("Qi89=0\n");
  EXPECT_EQ(display->last_frame()->lines[0], "FIRST");
  EXPECT_EQ(display->last_frame()->lines[1], "LATER");
}

}  // namespace
}  // namespace larkspan::testing
