// What stop() does with key lines still waiting in the transmit queue: with a connection they
// go out, in order and paced, before it is closed (a key's release on the way out among them);
// without one they are dropped at once, and no connection is made for them.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "psx_test_parts.h"

namespace larkspan::testing {
namespace {

using PsxStopTest = PsxLinkFixture;

TEST_F(PsxStopTest, QueuedKeyLinesGoOutBeforeTheConnectionCloses) {
  PsxSender& sender = connected_link(0.02);
  // Paced 20 ms apart, these are still queued when stop() comes.
  sender.send_codes({39, 1, 2, 3, -1});
  sender.stop();
  ASSERT_TRUE(psx.wait_for_line_count(6, 2.0)) << ::testing::PrintToString(psx.line_texts());
  EXPECT_EQ(psx.line_texts(),
            (std::vector<std::string>{CLIENT_NAME, "Qh401=39", "Qh401=1", "Qh401=2", "Qh401=3", "Qh401=-1"}));
  EXPECT_TRUE(eventually([&] { return !psx.connected(); }, 1.0));
  EXPECT_EQ(psx.connection_count(), 1);
}

TEST_F(PsxStopTest, WithoutAConnectionQueuedKeyLinesAreDroppedAtOnce) {
  psx.stop_listening();
  PsxSender& sender = make_link();
  sender.start();
  sender.send_codes({39, -1});
  ASSERT_TRUE(wait_for_log("[PSX] retrying in 5 seconds...", 3.0));
  psx.resume_listening();
  const auto before = std::chrono::steady_clock::now();
  sender.stop();
  EXPECT_LT(seconds_between(before, std::chrono::steady_clock::now()), 0.35);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(psx.connection_count(), 0) << "no connection made for the queued lines";
}

}  // namespace
}  // namespace larkspan::testing
