// Frame composition: the brightness bar, the about overlay, and no frame after stop(); on a fake
// clock.

#include <gtest/gtest.h>

#include <future>

#include "core/app_info.h"
#include "psx_test_parts.h"

namespace larkspan::testing {
namespace {

// One screen column but three bytes in UTF-8, so blocks() appends whole strings where row_of() can
// repeat a char.
const std::string BLOCK = "\u2588";

std::string blocks(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += BLOCK;
  return out;
}

class PsxFramesTest : public PsxLinkFixture {
 protected:
  void SetUp() override {
    PsxLinkFixture::SetUp();
    // Must come before make_link(): a link takes its clock when it is made.
    use_fake_clock();
    make_link();
    std::string text;
    for (int row = 0; row < 14; ++row) {
      // Row 13, the one the bar covers, is Qs75 for its text and Qs513 for its colors.
      text += "Qs" + std::to_string(62 + row) + "=ROW" + std::to_string(row) + "\n";
      text += "Qs" + std::to_string(500 + row) + "=" + row_of('c') + "\n";
    }
    // Fed straight to the link, which is never started, so no socket traffic can restart the frame
    // timer.
    link->_handle_psx_text(text);
    fake->advance(FRAME_DELAY);
    EXPECT_TRUE(display->wait_for_frames(1, 2.0));
    // Drops the frame just drawn, so that each test counts from zero.
    display->clear();
  }
};

TEST_F(PsxFramesTest, BrightnessBarReplacesTheLastRowInTheFrameOnly) {
  struct Case {
    int step;
    std::string bar;
  };
  // A bar has step + 1 blocks, then spaces, with "+" in column 24: step 16 gives 17 blocks, 6
  // spaces and the "+". At step 23 the blocks fill the row and the "+" goes. Steps outside 0 to 23
  // draw as the nearest end.
  const std::vector<Case> cases{
      {0, blocks(1) + std::string(22, ' ') + "+"},
      {16, blocks(17) + std::string(6, ' ') + "+"},
      {22, blocks(23) + "+"},
      {23, blocks(24)},
      {-4, blocks(1) + std::string(22, ' ') + "+"},
      {40, blocks(24)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("step " + std::to_string(c.step));
    display->clear();
    // The fake clock stands still through the loop, so no earlier bar can run out and add a frame
    // to the count.
    link->show_brightness_overlay(c.step);
    ASSERT_EQ(display->frame_count(), 1u) << "the bar is drawn at once";
    const Drawing frame = *display->last_frame();
    EXPECT_EQ(frame.lines[13], c.bar);
    EXPECT_EQ(frame.lines[12], "ROW12");
    ASSERT_TRUE(frame.colors.has_value());
    EXPECT_EQ((*frame.colors)[13], row_of('w')) << "the bar is white on an LCD unit";
    EXPECT_EQ((*frame.colors)[12], row_of('c'));
  }
}

TEST_F(PsxFramesTest, BrightnessBarOnACrtUnitAndOnABlankScreen) {
  // Qi89 is the blank variable of the left CDU, the active one by default. Any frame these two
  // lines cause is cleared before the bar is drawn.
  link->_handle_psx_text("Qi248=8192\nQi89=1\n");
  display->clear();
  link->show_brightness_overlay(5);
  const Drawing frame = *display->last_frame();
  EXPECT_FALSE(frame.colors.has_value()) << "drawn in the runtime colour of a CRT unit";
  EXPECT_EQ(frame.lines[13], blocks(6) + std::string(17, ' ') + "+");
  for (int row = 0; row < 13; ++row) EXPECT_EQ(frame.lines[static_cast<std::size_t>(row)], "") << row;
}

TEST_F(PsxFramesTest, BrightnessBarLastsTwoPointTwoSecondsAfterItsLastRenewal) {
  const double first = fake->now();
  link->show_brightness_overlay(16);
  ASSERT_TRUE(fake->wait_for_waiting(1));
  EXPECT_DOUBLE_EQ(*fake->next_deadline(), first + BAR_TIME);
  fake->advance(1.0);
  link->show_brightness_overlay(17);
  const double renewed = fake->now();
  // The first timer is cancelled: one wait is left, for the renewed bar.
  ASSERT_TRUE(eventually([&] { return fake->waiting() == 1 && *fake->next_deadline() == renewed + BAR_TIME; }, 2.0));

  // The first bar's deadline, 2.2 s, has passed by now; had its timer survived the renewal, a
  // third frame would appear here.
  fake->advance(BAR_TIME - 0.1);  // 3.1 s after the first call
  EXPECT_FALSE(display->wait_for_frames(3, 0.05)) << "the bar stays 2.2 s after its renewal";
  // 2.3 s after the renewal, just past the second deadline.
  fake->advance(0.2);
  ASSERT_TRUE(display->wait_for_frames(3, 2.0));
  const auto frames = display->frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].lines[13], blocks(17) + std::string(6, ' ') + "+");
  EXPECT_EQ(frames[1].lines[13], blocks(18) + std::string(5, ' ') + "+") << "the bar follows the step";
  EXPECT_EQ(frames[2].lines[13], "ROW13") << "the cached scratchpad line comes back";
  EXPECT_EQ((*frames[2].colors)[13], row_of('c'));
  fake->advance(10.0);
  EXPECT_FALSE(display->wait_for_frames(4, 0.05));
  EXPECT_EQ(fake->waiting(), 0u);
}

TEST_F(PsxFramesTest, AboutOverlayHoldsFramesBackUntilItCloses) {
  link->show_about_overlay();
  // The recorder joins version and seconds with std::to_string, which prints six decimals.
  ASSERT_EQ(display->welcome_args(), std::vector<std::string>{std::string(VERSION) + " 0.000000"});

  // New text, blanking on and off and a switch to CRT are all changes to what the unit shows; each
  // must be remembered, not drawn.
  link->_handle_psx_text("Qs62=CHANGED\nQi89=1\nQi89=0\nQi248=8192\n");
  link->show_brightness_overlay(3);
  ASSERT_TRUE(link->set_active_cdu("L"));
  fake->advance(FRAME_DELAY);  // the frame timer runs out too
  // Only frames count here, not the welcome screen itself.
  EXPECT_FALSE(display->wait_for_frames(1, 0.1)) << "the unit keeps the welcome screen";

  link->hide_about_overlay();
  ASSERT_EQ(display->frame_count(), 1u) << "closing draws at once";
  const Drawing frame = *display->last_frame();
  EXPECT_EQ(frame.lines[0], "CHANGED");
  // Step 3 gives 4 blocks; the clock has moved only 0.05 s since the bar was asked for.
  EXPECT_EQ(frame.lines[13], blocks(4) + std::string(19, ' ') + "+") << "the bar's 2.2 s are still running";
  EXPECT_FALSE(frame.colors.has_value());
}

TEST_F(PsxFramesTest, NoFrameReachesTheDisplayAfterStop) {
  link->show_brightness_overlay(10);                  // overlay timer pending (2.2 s)
  link->_handle_psx_text("Qs62=LATE\nQs500=late\n");  // frame timer pending (50 ms)
  // Both timers must be waiting on the clock first, or the zero after stop() would prove nothing.
  ASSERT_TRUE(fake->wait_for_waiting(2));
  display->clear();
  link->stop();
  EXPECT_EQ(fake->waiting(), 0u) << "stop() cancels and joins the timers";
  EXPECT_FALSE(link->set_active_cdu("Z"));
  link->set_active_cdu("C");
  link->show_brightness_overlay(1);
  link->hide_about_overlay();
  link->show_about_overlay();
  // Well past both deadlines, so a timer that outlived stop() would draw now.
  fake->advance(BAR_TIME + 1.0);
  EXPECT_FALSE(display->wait_for_frames(1, 0.1));
  // Unlike the frame count, drawings() also holds welcome screens, so this covers the about
  // overlay as well.
  EXPECT_TRUE(display->drawings().empty());
}

// A display whose first frame waits at a gate, so that other frames queue up behind it.
class GatedDisplay final : public CduDisplay {
 public:
  void start() override {}
  void force_blank_display() override {}
  void stop() override {}
  void show_welcome_screen(const std::string&, double) override {}
  void show_welcome_screen_with_status(const std::string&, const std::string&, char) override {}
  void send_lines(const std::vector<std::string>&, const std::optional<std::vector<std::string>>&) override {
    // Only the first frame signals and waits: a second set_value() on the same promise would
    // throw. Later frames pass straight through and are just counted.
    if (++sent == 1) {
      entered.set_value();
      gate.wait();
    }
  }
  std::atomic<int> sent{0};
  std::promise<void> entered;
  // Must be set before the first frame, since waiting on a shared_future without a shared state is
  // undefined.
  std::shared_future<void> gate;
};

TEST_F(PsxFramesTest, AFrameWaitingForTheFrameLockDuringStopIsRefused) {
  auto gated = std::make_shared<GatedDisplay>();
  std::promise<void> open_gate;
  gated->gate = open_gate.get_future().share();
  PsxSender gated_link("127.0.0.1", psx.port(), gated, lights, 0.02, runtime, link_context(), steady_clock());

  auto first = std::async(std::launch::async, [&] { gated_link.show_brightness_overlay(4); });
  // From here the first frame is inside send_lines(), so the two calls below find it still under
  // way.
  gated->entered.get_future().wait();
  auto waiting = std::async(std::launch::async, [&] { gated_link.set_active_cdu("C"); });
  auto stopping = std::async(std::launch::async, [&] { gated_link.stop(); });
  // Time for both calls to reach the point where they wait behind the first frame.
  sleep_ms(100);
  EXPECT_EQ(stopping.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "stop() waits for the frame being handed over";
  open_gate.set_value();
  first.get();
  waiting.get();
  stopping.get();
  // Still 1: the frame from set_active_cdu() was dropped, not sent late, once the gate opened.
  EXPECT_EQ(gated->sent.load(), 1);
}

}  // namespace
}  // namespace larkspan::testing
