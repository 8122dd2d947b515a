/*
 * Checks how the sender packs display commands into 64-byte HID reports and how it carries on
 * after a failed write. The commands of one call form a single byte stream, which is cut into
 * payloads of up to 56 bytes behind a four-byte report header, with no regard for command borders.
 * The virtual unit keeps the raw reports and its display joins the payloads back into commands, so
 * tests can compare both ends. The report counter and the unsent rest of a cut command live in the
 * sender and carry over between calls, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include "cdu_fixtures.h"
#include "core/error.h"

namespace larkspan::testing {
namespace {

// Byte 3 of a report states how many payload bytes it carries; the zero padding up to 64 bytes is
// not counted.
std::vector<std::uint8_t> counts_of(const std::vector<Bytes>& reports) {
  std::vector<std::uint8_t> counts;
  counts.reserve(reports.size());
  for (const auto& report : reports) counts.push_back(report[3]);
  return counts;
}

// Sums the commands before they are packed, which gives the expected number of reports: 119 bytes
// make two full payloads of 56 and one of 7.
std::size_t stream_size(const std::vector<Bytes>& commands) {
  std::size_t total = 0;
  for (const auto& command : commands) total += command.size();
  return total;
}

// Byte 2 is the sender's running counter. It is one byte wide, so expected values have to be taken
// modulo 256.
std::vector<std::uint8_t> counters_of(const std::vector<Bytes>& reports) {
  std::vector<std::uint8_t> counters;
  counters.reserve(reports.size());
  for (const auto& report : reports) counters.push_back(report[2]);
  return counters;
}

TEST(DisplayCommands, SingleCommandGoesOutAsOneReportWithTheTimeId) {
  SenderRig rig;
  rig.sender.send_display_commands({rig.sender._full_command("1C01")});
  const auto written = rig.unit->written();
  ASSERT_EQ(written.size(), 1U);
  // The count 0x11 is the 17 bytes of a command without payload: four for the destination, two for
  // the code, two zeros, three for the time id, two zeros and four for the payload length, here 0.
  EXPECT_EQ(written[0], report64(hex("F0 00 01 11 33 BB 00 00 1C 01 00 00 A1 B2 C3 00 00 00 00")));
}

TEST(DisplayCommands, ClearSequenceStraddlesThreeReportsWithTheTimeIdSplit) {
  SenderRig rig;
  const auto clear = rig.sender.clear_commands();
  ASSERT_EQ(clear.size(), 6U);
  // A 17-byte head each, plus payloads of 1, 0, 4, 4, 8 and 0 bytes: 18 + 17 + 21 + 21 + 25 + 17 =
  // 119.
  EXPECT_EQ(stream_size(clear), 119U);

  rig.sender.send_display_commands(clear);
  const auto written = rig.unit->written();
  ASSERT_EQ(written.size(), 3U);
  EXPECT_EQ(written[0], report64(hex("F0 00 01 38"
                                     " 33 BB 00 00 04 01 00 00 A1 B2 C3 00 00 01 00 00 00 0E"
                                     " 33 BB 00 00 03 01 00 00 A1 B2 C3 00 00 00 00 00 00"
                                     " 33 BB 00 00 12 01 00 00 A1 B2 C3 00 00 04 00 00 00 FF 06 07 0D")));
  // 21 and 25 bytes leave room for 10 of the last command's 17. The payload therefore ends after
  // A1 B2, and the third byte of the time id opens the next report.
  EXPECT_EQ(written[1], report64(hex("F0 00 02 38"
                                     " 33 BB 00 00 13 01 00 00 A1 B2 C3 00 00 04 00 00 00 FF 06 07 0D"
                                     " 33 BB 00 00 10 01 00 00 A1 B2 C3 00 00 08 00 00 00 00 00 00 00 80 02 E0 01"
                                     " 33 BB 00 00 03 01 00 00 A1 B2")));
  EXPECT_EQ(written[2], report64(hex("F0 00 03 07 C3 00 00 00 00 00 00")));
  EXPECT_TRUE(rig.display.problems().empty());
}

TEST(DisplayCommands, InitSequenceIsThirtyOneCommandsInSeventeenReports) {
  SenderRig rig;
  const auto init = rig.sender.pfp_init_commands();
  ASSERT_EQ(init.size(), 31U);
  EXPECT_EQ(stream_size(init), 914U);

  rig.sender.send_display_commands(init);
  const auto written = rig.unit->written();
  ASSERT_EQ(written.size(), 17U);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(written[i][3], 56) << i;
  // Sixteen full reports carry 896 of the 914 bytes, which leaves 18.
  EXPECT_EQ(written[16][3], 18);

  // The unit reassembles exactly the commands that were built, with the time id written in.
  const auto received = rig.display.commands();
  ASSERT_EQ(received.size(), init.size());
  for (std::size_t i = 0; i < init.size(); ++i) {
    Bytes expected = init[i];
    // Built commands hold zeros in bytes 8 to 10 until they are sent, so the id is filled into a
    // copy before comparing.
    std::copy(TEST_TIME_ID.begin(), TEST_TIME_ID.end(), expected.begin() + 8);
    EXPECT_EQ(received[i], expected) << i;
  }
  EXPECT_EQ(received.front(), hex("33 BB 00 00 1E 01 00 00 A1 B2 C3 00 00 00 00 00 00"));
  EXPECT_EQ(received[1], hex("33 BB 00 00 18 01 00 00 A1 B2 C3 00 00 08 00 00 00 32 00 13 00 0E 00 18 00"));
  // A palette payload has 14 bytes (0E): a two-byte group, four value bytes, then the entry number
  // from offset 6. Here entry 2 of group 1 gets the value 1.
  EXPECT_EQ(received[2], hex("33 BB 00 00 19 01 00 00 A1 B2 C3 00 00 0E 00 00 00"
                             " 01 00 01 00 00 00 02 00 00 00 00 00 00 00"));
  EXPECT_EQ(received[29], hex("33 BB 00 00 1A 01 00 00 A1 B2 C3 00 00 01 00 00 00 02"));
  EXPECT_EQ(received[30], hex("33 BB 00 00 1C 01 00 00 A1 B2 C3 00 00 00 00 00 00"));
  // The palette goes out in entry-number order, 2 to 28.
  for (int i = 0; i < 27; ++i) EXPECT_EQ(received[static_cast<std::size_t>(2 + i)][17 + 6], 2 + i);
}

TEST(DisplayCommands, InitPaletteHoldsFontSlotsColorsAndMarks) {
  SenderRig rig;
  rig.sender.send_display_commands(rig.sender.pfp_init_commands());
  using Value = std::array<std::uint8_t, 4>;
  // The eleven colors are sent twice in the same order, as entries 4 to 14 of group 2 and 15 to 25
  // of group 3. With two font slots before them and three marks after, entries 2 to 28 have no
  // gap.
  const std::vector<Value> colors{{0x00, 0x00, 0x00, 0xFF}, {0x00, 0xA5, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF},
                                  {0xFF, 0xFF, 0x00, 0xFF}, {0x3D, 0xFF, 0x00, 0xFF}, {0xFF, 0x63, 0xFF, 0xFF},
                                  {0x00, 0x00, 0xFF, 0xFF}, {0x00, 0xFF, 0xFF, 0xFF}, {0xFF, 0x99, 0x00, 0xFF},
                                  {0x77, 0x77, 0x77, 0xFF}, {0x5E, 0x73, 0x79, 0xFF}};
  EXPECT_EQ(rig.display.palette_entry(1, 2), (Value{1, 0, 0, 0}));
  EXPECT_EQ(rig.display.palette_entry(1, 3), (Value{2, 0, 0, 0}));
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(rig.display.palette_entry(2, 4 + i), colors[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(rig.display.palette_entry(3, 15 + i), colors[static_cast<std::size_t>(i)]) << i;
  }
  for (int mark = 0; mark < 3; ++mark) {
    EXPECT_EQ(rig.display.palette_entry(4, 26 + mark), (Value{static_cast<std::uint8_t>(mark), 0, 0, 0}));
  }
}

TEST(DisplayCommands, CounterStepsOncePerReportAndOnceMoreAfterEachCall) {
  SenderRig rig;
  rig.sender.send_display_commands(rig.sender.clear_commands());
  rig.sender.send_display_commands({rig.sender._full_command("1C01")});
  // The clear uses 1, 2 and 3 and then steps to 4 without sending it, so the next call's report
  // carries 5 and leaves the counter at 6.
  EXPECT_EQ(counters_of(rig.unit->written()), (std::vector<std::uint8_t>{1, 2, 3, 5}));
  EXPECT_EQ(rig.sender.counter(), 6);

  // Past 255 the counter wraps to 0.
  SenderRig wrap;
  for (int i = 0; i < 253; ++i) wrap.sender._new_message();
  wrap.sender.send_display_commands(wrap.sender.clear_commands());
  EXPECT_EQ(counters_of(wrap.unit->written()), (std::vector<std::uint8_t>{254, 255, 0}));
}

TEST(DisplayCommands, EmptyListSendsNothingAndReadsNoTime) {
  auto unit = std::make_shared<VirtualUnit>();
  int time_reads = 0;
  RuntimeConfig runtime;
  FakeClock clock;
  // Built without the rig, whose fixed time source could not show whether it was read.
  DirectHidDisplaySender sender(unit, std::make_shared<std::mutex>(), PFP_DEST_DEFAULT, runtime, clock, [&] {
    ++time_reads;
    return TEST_TIME_ID;
  });
  sender.send_display_commands({});
  EXPECT_EQ(unit->written_count(), 0U);
  // The extra step after a call is left out too, so an empty list makes no gap in the counter.
  EXPECT_EQ(sender.counter(), 0);
  EXPECT_EQ(time_reads, 0);
}

TEST(DisplayCommands, StreamEndingOnAFullReportSendsNoEmptyReport) {
  SenderRig rig;
  const auto clear = rig.sender.clear_commands();
  // The first three clear commands are exactly 56 bytes; twice that is two full reports.
  const std::vector<Bytes> exact{clear[0], clear[1], clear[2], clear[0], clear[1], clear[2]};
  rig.sender.send_display_commands(exact);
  const auto written = rig.unit->written();
  EXPECT_EQ(counts_of(written), (std::vector<std::uint8_t>{56, 56}));
  // Two reports and the one step after the call; an empty third report would have made it 4.
  EXPECT_EQ(rig.sender.counter(), 3);
  EXPECT_EQ(rig.display.commands().size(), 6U);
}

TEST(DisplayCommands, EveryCommandOfACallSharesOneTimeIdReadOncePerCall) {
  auto unit = std::make_shared<VirtualUnit>();
  VirtualDisplay display;
  display.attach(*unit);
  std::uint8_t tick = 0;
  RuntimeConfig runtime;
  FakeClock clock;
  // Successive reads give different ids, 1 11 21 and then 2 12 22, so a second read within a call
  // would show up in the commands.
  DirectHidDisplaySender sender(unit, std::make_shared<std::mutex>(), PFP_DEST_DEFAULT, runtime, clock, [&] {
    ++tick;
    return TimeId{tick, static_cast<std::uint8_t>(tick + 10), static_cast<std::uint8_t>(tick + 20)};
  });
  sender.send_display_commands(sender.pfp_init_commands());
  sender.send_display_commands(sender.clear_commands());
  const auto commands = display.commands();
  ASSERT_EQ(commands.size(), 37U);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    // The first 31 commands belong to the init call, the other 6 to the clear.
    const std::uint8_t call = i < 31 ? 1 : 2;
    EXPECT_EQ(Bytes(commands[i].begin() + 8, commands[i].begin() + 11),
              (Bytes{call, static_cast<std::uint8_t>(call + 10), static_cast<std::uint8_t>(call + 20)}))
        << i;
  }
  EXPECT_EQ(tick, 2);
}

TEST(DisplayCommands, FullCommandCarriesDestinationHeaderAndPayload) {
  SenderRig rig(DestId{0x12, 0x34});
  // The payload length 1 stands in bytes 13 to 16, low byte first, and the payload starts at byte
  // 17.
  EXPECT_EQ(rig.sender._full_command("0401", {0x0E}), hex("12 34 00 00 04 01 00 00 00 00 00 00 00 01 00 00 00 0E"));
  EXPECT_EQ(rig.sender._full_command("0301"), hex("12 34 00 00 03 01 00 00 00 00 00 00 00 00 00 00 00"));
  EXPECT_THROW(rig.sender._full_command("9999"), Error);
  for (const auto& command : rig.sender.pfp_init_commands()) {
    EXPECT_EQ(command[0], 0x12);
    EXPECT_EQ(command[1], 0x34);
  }
  // Every command built from the table carries exactly the payload length its header states.
  for (const auto& [name, head] : DISPLAY_CMD_HEADERS) {
    // This entry lacks the four length bytes that bring the others to 13. The length of a font
    // data command varies with its chunk; the fixture appends it as 12 plus the chunk size.
    if (name == "0701") {
      EXPECT_EQ(head.size(), 9U);
      continue;
    }
    ASSERT_EQ(head.size(), 13U) << name;
    // A key spells the two code bytes in hex: "1C01" must start with 1C 01, or asking for one
    // command would send another.
    EXPECT_EQ(head[0], std::stoi(name.substr(0, 2), nullptr, 16)) << name;
    EXPECT_EQ(head[1], 0x01) << name;
  }
}

TEST(DisplayCommands, ReportWritesCheckLengthAndResult) {
  SenderRig rig;
  try {
    // The unit still accepts writes at this point, so the zero count at the end also shows that
    // the short report did not reach it.
    rig.sender._write_report(Bytes(63, 0));
    ADD_FAILURE() << "a 63-byte report was written";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "HID report must be 64 bytes, got 63");
  }
  rig.unit->fail_writes(true);
  try {
    rig.sender._write_report(Bytes(64, 0));
    ADD_FAILURE() << "a failed write passed";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "hid.write returned 0 bytes");
  }
  EXPECT_EQ(rig.unit->written_count(), 0U);
}

TEST(DisplayCommands, FailedWriteStopsTheCallAtTheFailingReport) {
  SenderRig rig;
  // Counted from 1: the first report passes, the second returns 0 bytes and the third is not
  // tried.
  rig.device->fail_from = 2;
  EXPECT_THROW(rig.sender.send_display_commands(rig.sender.clear_commands()), Error);
  EXPECT_EQ(rig.unit->written_count(), 1U);
  EXPECT_EQ(rig.device->attempts(), 2);
  EXPECT_EQ(rig.sender.counter(), 2);  // advanced for the failed report as well
}

// The command as the unit gets it: the call's time id over bytes 8 to 10.
Bytes with_time_id(Bytes command) {
  // The parameter is a copy, so the caller's command keeps its zeros. It needs at least 11 bytes,
  // which the 17-byte head provides.
  std::copy(TEST_TIME_ID.begin(), TEST_TIME_ID.end(), command.begin() + 8);
  return command;
}

// A write that fails with the unit still plugged in cuts the stream inside a command, and the
// unit waits for that command's rest. The next call sends the rest first (in reports of its
// own), then its own commands; a cut on a command boundary owes nothing. The display below
// never powers down, as such a unit.
TEST(DisplayCommands, TheRestOfACommandCutByAFailedWriteGoesOutBeforeTheNextCall) {
  // With report n failing, (n - 1) x 56 bytes have arrived. For init and report 9 that is 448. The
  // 14th palette command starts at 42 + 13 x 31 = 445, so 3 of its 31 bytes are in and 28 are
  // owed; with the two commands before the palette, 16 are reached.
  struct Case {
    const char* stream;
    std::size_t failing_report;
    std::size_t commands_reached;  // those complete or cut before the failing report
    std::size_t owed_bytes;
  };
  // Init: "1E01" 17 bytes, "1801" 25, 27 palette commands of 31, "1A01" 18, "1C01" 17; 17 reports.
  // Clear: its first three commands fill the first report exactly.
  const std::vector<Case> cases{
      {"init", 2, 3, 17},   // inside the first palette command, bytes 42-72
      {"init", 9, 16, 28},  // inside the 14th palette command, bytes 445-475
      {"init", 17, 30, 1},  // the last byte of "1A01"
      {"clear", 2, 3, 0},   // on a boundary
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stream) + ", report " + std::to_string(c.failing_report) + " failing");
    SenderRig rig;
    const auto cut = c.stream == std::string("init") ? rig.sender.pfp_init_commands() : rig.sender.clear_commands();
    // Fails a single write and then lets the following ones pass. The device's fail_from would not
    // do here, as it would block the rest and the next call as well.
    rig.unit->fail_one_write_after(c.failing_report - 1);
    EXPECT_THROW(rig.sender.send_display_commands(cut), Error);
    ASSERT_EQ(rig.unit->written_count(), c.failing_report - 1);

    const auto next = rig.sender.clear_commands();
    rig.sender.send_display_commands(next);
    const auto written = rig.unit->written();
    const std::size_t rest_reports = c.owed_bytes == 0 ? 0 : 1;
    // The rest is not topped up with bytes of the next call, so the clear still takes its usual
    // three reports.
    ASSERT_EQ(written.size(), c.failing_report - 1 + rest_reports + 3);
    if (rest_reports > 0) {
      EXPECT_EQ(written[c.failing_report - 1][3], c.owed_bytes);
    }

    EXPECT_TRUE(rig.display.problems().empty()) << ::testing::PrintToString(rig.display.problems());
    std::vector<Bytes> expected;
    // Commands after the cut one are dropped with the failed call and not sent later. The display
    // ends up with those reached, the cut one now complete, followed by the new call's.
    for (std::size_t i = 0; i < c.commands_reached; ++i) expected.push_back(with_time_id(cut[i]));
    for (const auto& command : next) expected.push_back(with_time_id(command));
    EXPECT_EQ(rig.display.commands(), expected);
  }
}

TEST(DisplayCommands, AnOwedRestThatFailsAgainStaysOwedAndStartDropsIt) {
  SenderRig rig;
  const auto init = rig.sender.pfp_init_commands();
  rig.unit->fail_one_write_after(8);  // inside the 14th palette command, 28 bytes owed
  EXPECT_THROW(rig.sender.send_display_commands(init), Error);
  // The rest fails too: the call sends nothing of its own.
  rig.unit->fail_next_writes(1);
  EXPECT_THROW(rig.sender.send_display_commands({rig.sender._full_command("1C01")}), Error);
  EXPECT_EQ(rig.unit->written_count(), 8U);
  // Now the rest goes, then the call's own command, which the unit reads whole.
  rig.sender.send_display_commands({rig.sender._full_command("1C01")});
  // The 28 owed bytes go first and the 17-byte command follows in its own report. Had the failed
  // attempt dropped the rest, the unit would have read this command as the tail of the palette
  // entry.
  EXPECT_EQ(counts_of(rig.unit->written()).back(), 17);
  EXPECT_EQ(rig.unit->written()[8][3], 28);
  EXPECT_TRUE(rig.display.problems().empty()) << ::testing::PrintToString(rig.display.problems());
  EXPECT_EQ(rig.display.commands().back(), with_time_id(rig.sender._full_command("1C01")));

  // Cut once more, then the unit is replaced by one just switched on: start() owes it nothing.
  rig.unit->fail_one_write_after(8);
  EXPECT_THROW(rig.sender.send_display_commands(init), Error);
  rig.display.power_up();
  rig.unit->clear_written();
  rig.sender.start();
  // This is the count of a clean start; sending the 28 owed bytes as well would have made it 463.
  EXPECT_EQ(rig.unit->written_count(), 462U);
  EXPECT_TRUE(rig.display.problems().empty()) << ::testing::PrintToString(rig.display.problems());
}

TEST(WallClockTimeId, BytesStayInTheirRanges) {
  // The result depends on when the test runs, so it can be held to bounds but not to exact bytes.
  const TimeId id = wall_clock_time_id();
  EXPECT_LE(id[0], 249);
  EXPECT_LE(id[1], 183);
  EXPECT_EQ(id[1] % 3, 0);
  EXPECT_LE(id[2], 59);
}

}  // namespace
}  // namespace larkspan::testing
