// The link state before any frame: what the link draws on the welcome screen as its connection
// comes and goes, drawn once per change however often the attempts fail. (The rows the unit
// shows are checked through the whole bridge in tests/app.)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_info.h"
#include "psx_test_parts.h"

namespace larkspan::testing {
namespace {

using PsxLinkStateTest = PsxLinkFixture;

// A drawing as "welcome", "welcome <status> <colour>" or "frame <bottom row>".
std::vector<std::string> described(const std::vector<Drawing>& drawings) {
  std::vector<std::string> out;
  for (const Drawing& d : drawings) {
    if (!d.welcome) {
      out.push_back("frame " + (d.lines.empty() ? std::string() : d.lines.back()));
    } else if (d.status.empty()) {
      out.push_back("welcome");
    } else {
      out.push_back("welcome " + d.status + " " + std::string(1, d.status_color));
    }
  }
  return out;
}

TEST_F(PsxLinkStateTest, TheWelcomeScreenShowsWaitingThenNothingThenLostOncePerChange) {
  for (const bool show : {true, false}) {
    SCOPED_TRACE(show ? "LINK_STATE yes" : "LINK_STATE no");
    log.clear();
    display->clear();
    psx.clear_lines();
    show_link_state = show;
    use_fake_clock();
    psx.stop_listening();
    make_link().start();
    // Two refused attempts, one drawing.
    ASSERT_TRUE(wait_for_log("[PSX] retrying in 5 seconds...", 3.0));
    ASSERT_TRUE(advance_when_waiting(5.0));
    ASSERT_TRUE(eventually([&] { return log_count("[PSX] retrying in 5 seconds...") == 2; }, 3.0));
    const std::vector<std::string> waiting = {"welcome WAITING FOR PSX a"};
    EXPECT_EQ(described(display->drawings()), show ? waiting : std::vector<std::string>{});

    // The simulator comes: the plain welcome screen, without its variables a frame yet.
    psx.resume_listening();
    ASSERT_TRUE(advance_when_waiting(5.0));
    ASSERT_TRUE(psx.wait_for_line(CLIENT_NAME, 3.0));
    ASSERT_TRUE(eventually([&] { return link->connected(); }, 2.0));
    const std::vector<std::string> connected =
        show ? std::vector<std::string>{"welcome WAITING FOR PSX a", "welcome"} : std::vector<std::string>{};
    EXPECT_TRUE(eventually([&] { return described(display->drawings()) == connected; }, 2.0))
        << ::testing::PrintToString(described(display->drawings()));
    EXPECT_EQ(display->welcome_args().size(), show ? 1u : 0u);

    // It goes again before sending anything: the welcome screen says so, once.
    psx.stop_listening();
    psx.close_connection();
    ASSERT_TRUE(eventually([&] { return !link->connected(); }, 2.0));
    ASSERT_TRUE(advance_when_waiting(5.0));
    ASSERT_TRUE(eventually(
        [&] { return log_count("[PSX] connect error: OSError: " + errno_text(CONNECTION_REFUSED)) >= 3; }, 3.0));
    const std::vector<std::string> lost = {"welcome WAITING FOR PSX a", "welcome", "welcome PSX LINK LOST a"};
    EXPECT_EQ(described(display->drawings()), show ? lost : std::vector<std::string>{});
    link->stop();
    link.reset();
    psx.resume_listening();
  }
}

TEST_F(PsxLinkStateTest, AFailureThatIsNotRetriedStillShowsWaiting) {
  use_fake_clock();
  make_link(0.02, 70000).start();
  ASSERT_TRUE(wait_for_log("[PSX RX] error: ValueError: port must be 0-65535.", 2.0));
  EXPECT_TRUE(eventually([&] { return !display->drawings().empty(); }, 2.0));
  EXPECT_EQ(described(display->drawings()), std::vector<std::string>{"welcome WAITING FOR PSX a"});
}

TEST_F(PsxLinkStateTest, NothingIsDrawnAfterStop) {
  use_fake_clock();
  PsxSender& sender = connected_link();
  ASSERT_TRUE(psx.send("Qs75=PAD\n"));
  ASSERT_TRUE(advance_until([&] { return display->frame_count() >= 1; }, FRAME_DELAY));
  sender.stop();
  EXPECT_EQ(described(display->drawings()), std::vector<std::string>{"frame PAD"}) << "the closing is no loss";
}

}  // namespace
}  // namespace larkspan::testing
