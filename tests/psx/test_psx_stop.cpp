// What stop() does with key lines still waiting in the transmit queue: with a connection they
// go out, in order and paced, before it is closed (a key's release on the way out among them);
// without one they are dropped at once, and no connection is made for them.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "psx_test_parts.h"
#include "support/standin_socket.h"

namespace larkspan::testing {
namespace {

using PsxStopTest = PsxLinkFixture;

// A listener whose accept queue is full: the system drops the SYNs of a connect to it, which
// hangs until the listener goes and the next SYN sent again is refused.
class FullListener {
 public:
  FullListener() : socket_(listen_on_loopback(port_, 4096, 0)) {
    filler_ = TcpConnection::connect("127.0.0.1", port_);  // the queue's one place
  }
  ~FullListener() { close(); }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  void close() {
    if (socket_ == NO_SOCKET) return;
    close_socket(socket_);
    socket_ = NO_SOCKET;
  }
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_ = 0;
  StandInSocket socket_;
  std::shared_ptr<TcpConnection> filler_;
};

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

// A link stopped while its connect hangs (an address that drops connects) gives the connect
// up: stop() does not wait out its threads, and the link says nothing more, also once that
// address answers the connect.
TEST_F(PsxStopTest, AStoppedLinkGivesUpAHangingConnectAndSaysNothingMore) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows refuses a connect to a full accept queue at once";
#endif
  FullListener hanging;
  PsxSender& sender = make_link(0.02, hanging.port());
  sender.start();
  ASSERT_TRUE(wait_for_log("[PSX] connecting 127.0.0.1:" + std::to_string(hanging.port()) + "...", 3.0));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the connect is under way
  const auto before = std::chrono::steady_clock::now();
  sender.stop();
  EXPECT_LT(seconds_between(before, std::chrono::steady_clock::now()), 0.5) << "the connect was waited for";
  const std::vector<std::string> told = log.messages();
  // The SYN sent again a second after the first now meets no listener and is refused.
  hanging.close();
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_EQ(log.messages(), told);
}

}  // namespace
}  // namespace larkspan::testing
