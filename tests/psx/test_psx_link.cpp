// The link over real loopback sockets against the PSX stand-in: connection, keys, raw lines,
// screen lines, scratchpad commands and the faults of the network. Pacing, the frame timer and
// socket time-outs are measured on the real clock; the CLR hold, retry waits and pauses after
// failures run on a fake one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>

#include "core/event.h"
#include "core/gui_app.h"
#include "core/text.h"
#include "psx_test_parts.h"

namespace larkspan::testing {
namespace {

using PsxLinkTest = PsxLinkFixture;

// Milliseconds between consecutive received lines from `first` on.
std::vector<double> gaps_ms(const std::vector<PsxStandIn::ReceivedLine>& lines, std::size_t first) {
  std::vector<double> out;
  for (std::size_t i = first + 1; i < lines.size(); ++i) {
    out.push_back(1000.0 * seconds_between(lines[i - 1].at, lines[i].at));
  }
  return out;
}

// The least time from feeding scratchpad commands to the stand-in's receipt of the release of
// the `holds`-th CLR hold when the holds take turns: each press goes out after the feed and
// after the release before it, and the stand-in reads a line after it was sent, so scheduling
// delays only add to this. The microsecond allows for the clock's rounding.
double released_no_sooner_than(int holds) { return holds * CLR_HOLD - 1e-6; }

TEST_F(PsxLinkTest, ClientNameLineComesFirstThenKeyLines) {
  PsxSender& sender = connected_link();
  EXPECT_TRUE(log.contains("[PSX] connecting..."));
  EXPECT_TRUE(log.contains("[PSX] connecting 127.0.0.1:" + std::to_string(psx.port()) + "..."));
  EXPECT_TRUE(log.contains("[PSX] connected"));
  sender.send_code(4);
  sender.send_codes({-1, 12, 0});
  ASSERT_TRUE(psx.wait_for_line_count(5, 3.0));
  EXPECT_EQ(psx.line_texts(), (std::vector<std::string>{CLIENT_NAME, "Qh401=4", "Qh401=-1", "Qh401=12", "Qh401=0"}));
  EXPECT_TRUE(log.contains("[PSX] TX#1 -> b'Qh401=4\\n'"));
  EXPECT_TRUE(log.contains("[PSX] TX#2 -> b'Qh401=-1\\n'"));
  EXPECT_EQ(psx.connection_count(), 1);
}

TEST_F(PsxLinkTest, KeyLinesAreAtLeastTheMinimumIntervalApart) {
  PsxSender& sender = connected_link(0.02);
  sender.send_codes({1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(psx.wait_for_line_count(7, 3.0));
  for (const double gap : gaps_ms(psx.lines(), 1)) EXPECT_GE(gap, 15.0);
}

TEST_F(PsxLinkTest, KeyVariableIsTheOneActiveWhenTheLineIsBuilt) {
  use_fake_clock(FakeClock::Sleep::Waits);
  PsxSender& sender = connected_link(0.4);
  sender.send_codes({7, 8});  // the second waits for its spacing before its line is built
  ASSERT_TRUE(psx.wait_for_line("Qh401=7", 2.0));
  ASSERT_TRUE(fake->wait_for_waiting(1));
  EXPECT_DOUBLE_EQ(*fake->next_deadline(), fake->now() + 0.4) << "spaced from the end of the last write";
  ASSERT_TRUE(sender.set_active_cdu("C"));
  EXPECT_FALSE(psx.wait_for_line_count(3, 0.05));
  fake->advance(0.4);
  ASSERT_TRUE(psx.wait_for_line_count(3, 2.0));
  EXPECT_EQ(psx.line_texts().back(), "Qh402=8");
}

TEST_F(PsxLinkTest, RawLinesGoOutAtOnceOnlyWithAConnection) {
  PsxSender& sender = make_link();
  EXPECT_FALSE(sender.send_raw_psx_line("Qh401=39"));
  sender.start();
  ASSERT_TRUE(psx.wait_for_line(CLIENT_NAME, 5.0));
  // The client name line goes out just before the connection is published.
  ASSERT_TRUE(eventually([&] { return sender.send_raw_psx_line("Qh401=39"); }, 2.0));
  EXPECT_TRUE(sender.send_raw_psx_line("Qh401=-1\n"));
  EXPECT_TRUE(
      sender.send_raw_psx_line("Qh401=\xC3\xA9"
                               "5"));
  // The LF test looks at the line as given; other characters are dropped after it.
  EXPECT_TRUE(sender.send_raw_psx_line("Qh401=7\n\xC3\xA9"));
  ASSERT_TRUE(psx.wait_for_line_count(6, 2.0));
  sleep_ms(50);
  EXPECT_EQ(psx.line_texts(),
            (std::vector<std::string>{CLIENT_NAME, "Qh401=39", "Qh401=-1", "Qh401=5", "Qh401=7", ""}));
}

TEST_F(PsxLinkTest, BurstOfScreenLinesGivesOneFrameFiftyMillisecondsAfterTheLast) {
  connected_link();
  std::string colors;
  for (int row = 0; row < 14; ++row)
    colors += "Qs" + std::to_string(500 + row) + "=" + row_of(static_cast<char>('a' + row)) + "\n";
  ASSERT_TRUE(psx.send(colors));
  SteadyTime last_sent;
  for (int row = 0; row < 14; ++row) {
    ASSERT_TRUE(psx.send("Qs" + std::to_string(62 + row) + "=LINE " + std::to_string(row) + "\n"));
    last_sent = std::chrono::steady_clock::now();
    sleep_ms(10);
  }
  ASSERT_TRUE(display->wait_for_frames(1, 2.0));
  EXPECT_FALSE(display->wait_for_frames(2, 0.3)) << "one burst, one frame";
  const Drawing frame = *display->last_frame();
  const double delay = seconds_between(last_sent, frame.at);
  EXPECT_GE(delay, 0.045);
  EXPECT_LT(delay, 0.25);
  for (int row = 0; row < 14; ++row) {
    EXPECT_EQ(frame.lines[static_cast<std::size_t>(row)], "LINE " + std::to_string(row));
    EXPECT_EQ((*frame.colors)[static_cast<std::size_t>(row)], row_of(static_cast<char>('a' + row)));
  }
}

// The frame delay is a setting: a burst's frame comes that long after its last line, not sooner.
class PsxFrameDelayTest : public PsxLinkFixture, public ::testing::WithParamInterface<double> {};

TEST_P(PsxFrameDelayTest, TheFrameComesTheSetDelayAfterTheLastLine) {
  const double delay = GetParam();
  show_link_state = false;
  frame_delay = delay;
  use_fake_clock();
  connected_link();
  std::string burst;
  for (int row = 0; row < 14; ++row) burst += "Qs" + std::to_string(62 + row) + "=ROW " + std::to_string(row) + "\n";
  ASSERT_TRUE(psx.send(burst));
  ASSERT_TRUE(eventually(
      [&] {
        const auto deadline = fake->next_deadline();
        return deadline && std::abs(*deadline - (fake->now() + delay)) < 1e-9;
      },
      2.0));
  sleep_ms(50);  // every line read: a later one would restart the timer
  fake->advance(delay - 0.002);
  EXPECT_FALSE(display->wait_for_frames(1, 0.1)) << "the frame waits for the delay";
  fake->advance(0.002);
  ASSERT_TRUE(display->wait_for_frames(1, 2.0));
  EXPECT_EQ(display->last_frame()->lines[13], "ROW 13");
}

INSTANTIATE_TEST_SUITE_P(Delays, PsxFrameDelayTest, ::testing::Values(0.05, 0.02, 0.01));

TEST_F(PsxLinkTest, SwitchCommandClearsTheSourceScratchpadWithAHeldClr) {
  use_fake_clock();
  PsxSender& sender = connected_link();
  ASSERT_TRUE(psx.send("Qs75=BEFORE\nQs89=C SCRATCH\n"));
  ASSERT_TRUE(advance_until([&] { return display->frame_count() >= 1; }, FRAME_DELAY));
  display->clear();

  ASSERT_TRUE(psx.send("Qs75= cdu-c\n"));
  ASSERT_TRUE(psx.wait_for_line("Qh401=39", 2.0));
  EXPECT_EQ(runtime.get_active_cdu(), "C");
  ASSERT_EQ(display->frame_count(), 1u);
  EXPECT_EQ(display->last_frame()->lines[13], "C SCRATCH");
  ASSERT_TRUE(fake->wait_for_waiting(1));
  EXPECT_DOUBLE_EQ(*fake->next_deadline(), fake->now() + CLR_HOLD) << "CLR is held one second";
  EXPECT_FALSE(psx.wait_for_line("Qh401=-1", 0.05));
  fake->advance(CLR_HOLD);
  ASSERT_TRUE(psx.wait_for_line("Qh401=-1", 2.0));

  sender.send_code(5);
  ASSERT_TRUE(psx.wait_for_line("Qh402=5", 2.0));
  ASSERT_TRUE(sender.set_active_cdu("L"));
  EXPECT_EQ(display->last_frame()->lines[13], "BEFORE");
}

TEST_F(PsxLinkTest, AtcCommandClearsHoldsClrAndSaves) {
  use_fake_clock();
  connected_link();
  ASSERT_TRUE(psx.send("Qs75=CDU-ATC\n"));
  ASSERT_TRUE(psx.wait_for_line("Qh401=39", 2.0));
  ASSERT_TRUE(wait_for_log("[CONFIG] FMC ATC_KEY=ATC saved to larkspan.ini", 2.0));
  EXPECT_EQ(runtime.get_cdu_atc_altn_user(), 0);
  EXPECT_EQ(display->last_frame()->lines[13], "");
  ASSERT_TRUE(advance_when_waiting(CLR_HOLD));
  ASSERT_TRUE(psx.wait_for_line("Qh401=-1", 2.0));
}

// Threads of this process, where the system lists them (Linux); none elsewhere.
std::optional<std::size_t> thread_count() {
  const std::filesystem::path tasks = "/proc/self/task";
  std::error_code ec;
  if (!std::filesystem::is_directory(tasks, ec)) return std::nullopt;
  std::size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(tasks, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++count;
  }
  return count;
}

TEST_F(PsxLinkTest, AQuitDuringAScratchpadCommandLetsTheClrHoldEndInFull) {
  struct Case {
    const char* name;
    int quit_after_ms;  // after the command
  };
  const std::vector<Case> cases = {{"before the hold", 0}, {"during the hold", 500}, {"at the end of the hold", 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(runtime.set_active_cdu("L"));
    psx.clear_lines();
    PsxSender& sender = connected_link();
    const int connection = psx.connection_count();
    // Fed on this thread: the command has switched, and its hold has begun, when the call returns.
    const auto fed = std::chrono::steady_clock::now();
    sender._handle_psx_text("Qs75=CDU-C\n");
    EXPECT_EQ(runtime.get_active_cdu(), "C");
    sleep_ms(c.quit_after_ms);
    const auto before = std::chrono::steady_clock::now();
    sender.stop();
    EXPECT_LT(seconds_between(before, std::chrono::steady_clock::now()), 3.0);
    ASSERT_TRUE(eventually([&] { return !psx.connected(); }, 1.0)) << "stop() closes the connection";
    sleep_ms(100);
    EXPECT_EQ(psx.connection_count(), connection);

    std::vector<PsxStandIn::ReceivedLine> lines;
    for (const auto& line : psx.lines()) {
      if (line.connection == connection) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].text, "Qh401=39");
    EXPECT_EQ(lines[2].text, "Qh401=-1") << "the release is the last line";
    EXPECT_GE(seconds_between(fed, lines[2].at), released_no_sooner_than(1)) << "CLR held in full";
  }
}

TEST_F(PsxLinkTest, ABurstOfScratchpadCommandsHoldsClrInTurnOnOneThread) {
  PsxSender& sender = connected_link();
  const std::optional<std::size_t> threads_before = thread_count();
  // 200 commands, each on the scratchpad of the CDU that the one before switched to.
  std::string burst;
  for (int i = 0; i < 100; ++i) burst += "Qs75=CDU-C\nQs89=CDU-L\n";
  const auto fed = std::chrono::steady_clock::now();
  sender._handle_psx_text(burst);
  EXPECT_EQ(runtime.get_active_cdu(), "L");
  EXPECT_EQ(display->frame_count(), 200u) << "each command switches at once";
  if (threads_before) {
    const std::optional<std::size_t> threads_after = thread_count();
    ASSERT_TRUE(threads_after.has_value());
    EXPECT_LE(*threads_after, *threads_before + 1) << "one worker for all the holds";
  }

  // The holds follow in order: each press is released a full hold later, before the next.
  ASSERT_TRUE(psx.wait_for_line_count(5, 4.0));
  const auto texts = psx.line_texts();
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 5),
            (std::vector<std::string>{CLIENT_NAME, "Qh401=39", "Qh401=-1", "Qh402=39", "Qh402=-1"}));
  const auto lines = psx.lines();
  EXPECT_GE(seconds_between(fed, lines[2].at), released_no_sooner_than(1));
  EXPECT_GE(seconds_between(fed, lines[4].at), released_no_sooner_than(2)) << "the holds took turns";

  // The quit drops the holds not begun and ends the one under way in full.
  const auto before = std::chrono::steady_clock::now();
  sender.stop();
  EXPECT_LT(seconds_between(before, std::chrono::steady_clock::now()), 3.0);
  ASSERT_TRUE(eventually([&] { return !psx.connected(); }, 1.0));
  const auto all = psx.line_texts();
  // L's hold under way, then one waiting for C and one for L: the other commands add none.
  EXPECT_LE(all.size(), 7u) << "one hold waits per CDU at most";
  EXPECT_EQ(all.size() % 2, 1u) << "every press has its release";
  EXPECT_EQ(all.back().substr(5), "=-1");
}

TEST_F(PsxLinkTest, AFloodOfScratchpadCommandsQueuesAtMostOneHoldPerCdu) {
  use_fake_clock();
  PsxSender& sender = connected_link();
  // 3000 commands round the three CDUs, each on the scratchpad of the CDU that the one before
  // switched to.
  std::string flood;
  for (int i = 0; i < 1000; ++i) flood += "Qs75=CDU-C\nQs89=CDU-R\nQs103=CDU-L\n";
  sender._handle_psx_text(flood);
  EXPECT_EQ(runtime.get_active_cdu(), "L");
  EXPECT_EQ(display->frame_count(), 3000u) << "each command switches at once";

  // L's hold under way, then C's, R's and L's again waiting: every later command finds the hold
  // of its CDU waiting. A hold under way does not count, so L gets a second one.
  std::vector<std::string> expected{CLIENT_NAME};
  for (const std::string key : {"Qh401", "Qh402", "Qh403", "Qh401"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(psx.wait_for_line_count(expected.size() + 1, 2.0));
    ASSERT_TRUE(advance_when_waiting(CLR_HOLD));
    ASSERT_TRUE(psx.wait_for_line_count(expected.size() + 2, 2.0));
    expected.push_back(key + "=39");
    expected.push_back(key + "=-1");
  }
  EXPECT_FALSE(fake->wait_for_waiting(1, 0.2)) << "a fifth hold";
  EXPECT_EQ(psx.line_texts(), expected);

  // Once none waits, a command gets its own hold.
  sender._handle_psx_text("Qs75=CDU-C\n");
  ASSERT_TRUE(advance_when_waiting(CLR_HOLD));
  ASSERT_TRUE(psx.wait_for_line_count(expected.size() + 2, 2.0));
  EXPECT_EQ(psx.line_texts().back(), "Qh401=-1");
}

TEST_F(PsxLinkTest, KeysPressedWhileTheSimulatorIsAbsentAllArriveInOrder) {
  use_fake_clock();
  psx.stop_listening();
  PsxSender& sender = make_link(0.02);
  sender.start();
  ASSERT_TRUE(wait_for_log("[PSX] retrying in 5 seconds...", 3.0));
  EXPECT_TRUE(log.contains("[PSX] connect error: OSError: " + errno_text(CONNECTION_REFUSED)));
  sender.send_codes({1, 2, 3, 4, 5, 6, 7, 8});
  psx.resume_listening();
  EXPECT_FALSE(psx.wait_for_connections(1, 0.05)) << "the next attempt waits for the retry delay";

  ASSERT_TRUE(advance_when_waiting(5.0));
  ASSERT_TRUE(psx.wait_for_line_count(9, 5.0));
  EXPECT_EQ(psx.line_texts(), (std::vector<std::string>{CLIENT_NAME, "Qh401=1", "Qh401=2", "Qh401=3", "Qh401=4",
                                                        "Qh401=5", "Qh401=6", "Qh401=7", "Qh401=8"}));
  EXPECT_NEAR(fake->total_slept(), 7 * 0.02, 1e-9) << "each key after the first waits out its spacing";
  EXPECT_EQ(log_count("[PSX] connecting..."), 1) << "one per spell without connection";
  EXPECT_EQ(log_count("[PSX] connected"), 1);
}

// Without --debug the log names the address tried and why it failed, once per reason: a
// simulator that stays away does not fill the log.
TEST_F(PsxLinkTest, TheAddressAndTheReasonOfAFailedConnectionAreToldOnce) {
  use_fake_clock();
  psx.stop_listening();
  const std::string refused = "[PSX] no connection to 127.0.0.1:" + std::to_string(psx.port()) +
                              ": connection refused; retrying every 5 seconds";
  PsxSender& sender = make_link();
  sender.start();
  ASSERT_TRUE(wait_for_log(refused, 3.0));
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_TRUE(advance_when_waiting(5.0));
    ASSERT_TRUE(eventually([&] { return log_count("[PSX] retrying in 5 seconds...") >= attempt + 2; }, 3.0));
  }
  EXPECT_EQ(log_count(refused), 1) << "four refused attempts, one line";

  psx.resume_listening();
  ASSERT_TRUE(advance_when_waiting(5.0));
  ASSERT_TRUE(psx.wait_for_connections(1, 5.0));
  ASSERT_TRUE(wait_for_log("[PSX] connected", 3.0));
  EXPECT_EQ(log_count(refused), 1);

  // The status light follows, with the reason of each change. The close waits until the link
  // has taken the connection into use: an earlier one would end the setup, not the link.
  const std::string address = "127.0.0.1:" + std::to_string(psx.port());
  using Status = std::pair<SimulatorLight, std::string>;
  const Status connected{SimulatorLight::Connected, "connected to " + address};
  ASSERT_TRUE(psx.wait_for_line(CLIENT_NAME, 3.0));
  ASSERT_TRUE(eventually([&] { return !status_history().empty() && status_history().back() == connected; }, 3.0));
  psx.close_connection();
  const Status lost{SimulatorLight::Lost, "connection lost: closed by the simulator"};
  ASSERT_TRUE(eventually([&] { return !status_history().empty() && status_history().back() == lost; }, 3.0));
  const Status refusal{SimulatorLight::Connecting, address + ": connection refused"};
  EXPECT_EQ(status_history(), (std::vector<Status>{{SimulatorLight::Connecting, "connecting to " + address},
                                                   refusal,
                                                   refusal,
                                                   refusal,
                                                   refusal,
                                                   connected,
                                                   lost}));
}

TEST_F(PsxLinkTest, PeerClosingTheConnectionReconnectsAtOnce) {
  connected_link();
  sleep_ms(1100);  // one ended sooner is followed by the retry wait (below)
  psx.close_connection();
  const auto closed = std::chrono::steady_clock::now();
  ASSERT_TRUE(psx.wait_for_connections(2, 3.0));
  ASSERT_TRUE(psx.wait_until([](const auto& lines) { return !lines.empty() && lines.back().connection == 2; }, 3.0));
  EXPECT_LT(seconds_between(closed, psx.last_accept_time()), 0.5) << "no pause after an end of stream";
  EXPECT_EQ(psx.line_texts(2), std::vector<std::string>{CLIENT_NAME});
  EXPECT_TRUE(log.contains("[PSX RX] disconnected"));
  EXPECT_EQ(log_count("[PSX] connecting..."), 2);
  EXPECT_EQ(log_count("[PSX] connected"), 2);
  EXPECT_FALSE(log_has_prefix("[PSX RX] connection lost"));
}

TEST_F(PsxLinkTest, APeerThatClosesRightAfterConnectingGetsTheRetryWait) {
  PsxSender& sender = connected_link();
  psx.close_connection();
  const auto closed = std::chrono::steady_clock::now();
  const std::string message = "[PSX] connection closed by the simulator right after connecting; retrying in 5 seconds";
  ASSERT_TRUE(wait_for_log(message, 2.0));
  sender.send_code(3);  // the transmit thread waits as well
  ASSERT_TRUE(psx.wait_for_connections(2, 8.0));
  const double waited = seconds_between(closed, psx.last_accept_time());
  EXPECT_GE(waited, 4.9);
  EXPECT_LT(waited, 6.5);
  ASSERT_TRUE(psx.wait_until([](const auto& lines) { return !lines.empty() && lines.back().text == "Qh401=3"; }, 3.0));
  EXPECT_EQ(psx.line_texts(2), (std::vector<std::string>{CLIENT_NAME, "Qh401=3"}));
  EXPECT_EQ(log_count(message), 1);
}

TEST_F(PsxLinkTest, StopDuringTheRetryWaitIsQuick) {
  PsxSender& sender = connected_link();
  psx.close_connection();
  ASSERT_TRUE(wait_for_log_prefix("[PSX] connection closed by the simulator right after connecting", 2.0));
  sleep_ms(100);
  const auto before = std::chrono::steady_clock::now();
  sender.stop();
  EXPECT_LT(seconds_between(before, std::chrono::steady_clock::now()), 0.5);
  EXPECT_EQ(psx.connection_count(), 1);
}

TEST_F(PsxLinkTest, ResetInMidLineReconnectsAfterAPauseAndJoinsTheRemainder) {
  // The frames looked at are those of the joined line, not the link state's redraws.
  show_link_state = false;
  use_fake_clock();
  connected_link();
  fake->advance(AT_ONCE);  // a connection that ends later is reconnected to after the 1 s pause
  // Qs63 makes a frame, which shows that the chunk with the partial Qs62 line has been read.
  ASSERT_TRUE(psx.send("Qs63=X\nQs62=ABC"));
  ASSERT_TRUE(advance_until([&] { return display->frame_count() >= 1; }, FRAME_DELAY));
  psx.reset_connection();
  ASSERT_TRUE(wait_for_log("[PSX RX] connection lost: OSError: " + errno_text(CONNECTION_RESET), 2.0));
  ASSERT_TRUE(fake->wait_for_waiting(1));
  EXPECT_DOUBLE_EQ(*fake->next_deadline(), fake->now() + READ_FAILURE_PAUSE) << "a read failure pauses 1 s";
  EXPECT_FALSE(psx.wait_for_connections(2, 0.05));
  fake->advance(READ_FAILURE_PAUSE);
  ASSERT_TRUE(psx.wait_for_connections(2, 4.0));
  ASSERT_TRUE(psx.wait_until([](const auto& lines) { return !lines.empty() && lines.back().connection == 2; }, 3.0));
  display->clear();
  ASSERT_TRUE(psx.send("DEF\n"));
  ASSERT_TRUE(advance_until([&] { return display->frame_count() >= 1; }, FRAME_DELAY));
  EXPECT_EQ(display->last_frame()->lines[0], "ABCDEF");
}

TEST_F(PsxLinkTest, InvalidUtf8BecomesReplacementCharacters) {
  connected_link();
  ASSERT_TRUE(psx.send("Qs62=A\xFF\xC3(B\xE2\x96\x88\n"));
  ASSERT_TRUE(display->wait_for_frames(1, 2.0));
  EXPECT_EQ(display->last_frame()->lines[0], "A\uFFFD\uFFFD(B\u2588");
}

TEST_F(PsxLinkTest, APeerThatStopsReadingTimesTheWriteOutAndTheLinkReconnects) {
  send_buffer_bytes = SMALL_SEND_BUFFER;
  PsxSender& sender = connected_link(0.0);
  psx.pause_reading(true);
  std::vector<int> codes(20000, 1);
  sender.send_codes(codes);
  ASSERT_TRUE(wait_for_log("[PSX] send connection lost: TimeoutError: timed out -> reconnect", 15.0));
  psx.pause_reading(false);
  ASSERT_TRUE(psx.wait_for_connections(2, 5.0));
  ASSERT_TRUE(psx.wait_until([](const auto& lines) { return !lines.empty() && lines.back().connection == 2; }, 5.0));
  EXPECT_EQ(psx.line_texts(2).front(), CLIENT_NAME);
  for (const auto& line : psx.lines()) {
    ASSERT_TRUE(line.text == CLIENT_NAME || line.text == "Qh401=1") << "a line arrived broken: " << line.text;
  }
}

TEST_F(PsxLinkTest, StopWhileConnectingToARefusingPortIsQuickAndQuiet) {
  psx.stop_listening();
  PsxSender& sender = make_link();
  sender.start();
  sender.send_code(3);  // the transmit thread now waits for the connection
  ASSERT_TRUE(wait_for_log("[PSX] retrying in 5 seconds...", 3.0));
  const auto before = std::chrono::steady_clock::now();
  sender.stop();
  const double took = seconds_between(before, std::chrono::steady_clock::now());
  EXPECT_LT(took, 0.35);
  EXPECT_FALSE(log_has_prefix("[PSX RX]"));
  EXPECT_FALSE(log_has_prefix("[PSX] send"));
  EXPECT_FALSE(log_has_prefix("[PSX] setup"));
}

// A log sink that holds the thread logging "[PSX] connected", between its connect and the
// write of the client name line, until the test lets it go. Every message goes on to the sink
// before it.
class HoldAtConnected final : public GuiApp {
 public:
  HoldAtConnected() : previous_(GUI_APP.exchange(this)) {}
  ~HoldAtConnected() override {
    release.set();
    GUI_APP.store(previous_);
  }
  HoldAtConnected(const HoldAtConnected&) = delete;
  HoldAtConnected& operator=(const HoldAtConnected&) = delete;

  void add_log(const std::string& message) override {
    if (previous_ != nullptr) previous_->add_log(message);
    if (message != "[PSX] connected") return;
    reached.set();
    release.wait_for(5.0, steady_clock());
  }

  Event reached;
  Event release;

 private:
  GuiApp* previous_;
};

TEST_F(PsxLinkTest, AConnectionCompletedWhileStoppingIsClosed) {
  HoldAtConnected hold;
  PsxSender& sender = make_link();
  sender.start();
  ASSERT_TRUE(hold.reached.wait_for(5.0, steady_clock()));
  ASSERT_TRUE(psx.wait_for_connections(1, 2.0));
  auto stopping = std::async(std::launch::async, [&] { sender.stop(); });
  sleep_ms(200);  // stop() is now waiting for the receive thread
  hold.release.set();
  stopping.get();
  EXPECT_TRUE(eventually([&] { return !psx.connected(); }, 1.0)) << "the link kept a connection open after stop()";
}

TEST_F(PsxLinkTest, AConnectionThatEndsAtOnceHoweverItEndsIsFollowedByTheRetryWait) {
  const std::string retry = "; retrying in 5 seconds";
  const std::string reset = "OSError: " + errno_text(CONNECTION_RESET);
  struct Case {
    const char* name;
    bool unread;            // the stand-in never reads the client name line
    bool before_name_line;  // the connection ends before the link writes its client name line
    bool reset;             // else closed in order (with the name line unread, that resets it as well)
    // The start of the one line about it, which announces the wait. The reset before the name
    // line fails its write, unless the reset reaches the link's socket only after the write
    // (not seen on loopback), which leaves the read to fail.
    std::vector<std::string> starts;
  };
  const std::string lost = "[PSX] connection lost right after connecting: " + reset + retry;
  const std::vector<Case> cases = {
      {"closed", false, false, false, {"[PSX] connection closed by the simulator right after connecting" + retry}},
      {"reset", false, false, true, {lost}},
      {"closed without reading", true, false, false, {lost}},
      {"reset before the client name line", false, true, true, {"[PSX] setup failed after connect: OSError: ", lost}},
  };
  use_fake_clock();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (link) link->stop();
    link.reset();
    // A stand-in that does not read takes no new connection while it has one.
    ASSERT_TRUE(eventually([&] { return !psx.connected(); }, 2.0));
    log.clear();
    const int connection = psx.connection_count() + 1;
    psx.pause_reading(c.unread);
    std::optional<HoldAtConnected> hold;
    if (c.before_name_line) hold.emplace();
    // The link stops before the hold goes, however the case ends: its threads log through it.
    struct StopLink {
      std::unique_ptr<PsxSender>& link;
      ~StopLink() {
        if (link) link->stop();
      }
    } stop_link_first{link};
    make_link().start();
    if (hold) {
      ASSERT_TRUE(hold->reached.wait_for(5.0, steady_clock()));
    } else {
      ASSERT_TRUE(eventually([&] { return link->connected(); }, 5.0));
      if (!c.unread) {
        ASSERT_TRUE(psx.wait_until(
            [&](const auto& lines) { return !lines.empty() && lines.back().connection == connection; }, 2.0));
      }
    }
    ASSERT_TRUE(psx.wait_for_connections(connection, 5.0)) << "the stand-in has taken the connection";
    if (c.reset) {
      psx.reset_connection();
    } else {
      psx.close_connection();
    }
    if (hold) hold->release.set();

    // The next attempt waits the retry delay from the end of the connection.
    ASSERT_TRUE(fake->wait_for_waiting(1));
    EXPECT_DOUBLE_EQ(*fake->next_deadline(), fake->now() + RETRY_WAIT);
    EXPECT_FALSE(psx.wait_for_connections(connection + 1, 0.1));
    psx.pause_reading(false);
    fake->advance(RETRY_WAIT);
    ASSERT_TRUE(psx.wait_for_connections(connection + 1, 5.0));

    std::vector<std::string> reported;
    for (const auto& m : log.messages()) {
      for (const char* start :
           {"[PSX RX] connection lost", "[PSX RX] error", "[PSX] send ", "[PSX] setup failed", "[PSX] connection "}) {
        if (m.rfind(start, 0) == 0) reported.push_back(m);
      }
    }
    ASSERT_EQ(reported.size(), 1u) << ::testing::PrintToString(reported);
    EXPECT_TRUE(std::any_of(c.starts.begin(), c.starts.end(), [&](const std::string& start) {
      return reported[0].rfind(start, 0) == 0;
    })) << reported[0];
    EXPECT_TRUE(reported[0].ends_with(retry)) << reported[0];
  }
}

TEST_F(PsxLinkTest, DisplayFailureOnTheReceiveThreadClosesAndReconnects) {
  // Without the link state's redraw on reconnecting, the last frame can only be the receive
  // thread's.
  show_link_state = false;
  use_fake_clock();
  connected_link();
  fake->advance(AT_ONCE);  // a connection that ends later is reconnected to after the 1 s pause
  display->fail_sends = true;
  ASSERT_TRUE(psx.send("Qi89=1\n"));
  ASSERT_TRUE(wait_for_log("[PSX RX] connection lost: IOError: hid.write returned 0 bytes", 2.0));
  ASSERT_TRUE(advance_when_waiting(READ_FAILURE_PAUSE));
  ASSERT_TRUE(psx.wait_for_connections(2, 4.0));
  display->fail_sends = false;
  ASSERT_TRUE(psx.wait_until([](const auto& lines) { return !lines.empty() && lines.back().connection == 2; }, 3.0));
  ASSERT_TRUE(psx.send("Qi89=0\n"));
  ASSERT_TRUE(display->wait_for_frames(1, 2.0)) << "the receive thread carries on";
}

TEST_F(PsxLinkTest, APortOutOfRangeIsReportedByBothThreadsWhichCarryOn) {
  use_fake_clock();
  PsxSender& sender = make_link(0.02, 70000);
  sender.start();
  sender.send_code(1);
  ASSERT_TRUE(wait_for_log("[PSX RX] error: ValueError: port must be 0-65535.", 2.0));
  ASSERT_TRUE(wait_for_log("[PSX] send error: ValueError: port must be 0-65535. -> reconnect", 2.0));
  // The receive thread pauses 1 s and starts a new call, which logs "connecting..." again.
  ASSERT_TRUE(fake->wait_for_waiting(1));
  EXPECT_EQ(log_count("[PSX] connecting..."), 2);
  fake->advance(READ_FAILURE_PAUSE);
  ASSERT_TRUE(eventually([&] { return log_count("[PSX] connecting...") >= 3; }, 3.0));
  EXPECT_FALSE(log_has_prefix("[PSX] connect error"));
}

}  // namespace
}  // namespace larkspan::testing
