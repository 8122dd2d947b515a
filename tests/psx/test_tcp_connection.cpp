// The socket wrapper against the stand-in on loopback.

#include "psx/tcp_connection.h"

#include <gtest/gtest.h>

#include <future>

#include "psx_test_parts.h"

namespace larkspan::testing {
namespace {

TEST(TcpConnectionTest, PortOutsideTheRangeIsAValueError) {
  // One below the range, the first value above it, and one well above.
  for (const long long port : {-1LL, 65536LL, 70000LL}) {
    try {
      TcpConnection::connect("127.0.0.1", port);
      ADD_FAILURE() << port;
    } catch (const SocketError&) {
      ADD_FAILURE() << "not a system failure: " << port;
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()), "ValueError: port must be 0-65535.");
      EXPECT_FALSE(is_system_failure(error));
    }
  }
}

TEST(TcpConnectionTest, RefusedAndUnresolvableAreSystemFailures) {
  PsxStandIn psx;
  const auto port = psx.port();
  psx.stop_listening();
  try {
    TcpConnection::connect("127.0.0.1", port);
    ADD_FAILURE() << "connected to a closed port";
  } catch (const SocketError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::Os);
    EXPECT_EQ(error.code(), CONNECTION_REFUSED);
    EXPECT_EQ(error.message(), errno_text(CONNECTION_REFUSED));
    EXPECT_TRUE(is_system_failure(error));
    EXPECT_EQ(connect_failure_reason(error), "connection refused");
  }
  try {
    TcpConnection::connect("no-such-host.invalid", 10747);
    ADD_FAILURE() << "resolved a name that cannot exist";
  } catch (const SocketError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::Os);
    // rfind with position 0 matches only at the start, making this a prefix test; the error number
    // after it is left open.
    EXPECT_EQ(error.message().rfind("[Errno ", 0), 0u) << error.message();
    EXPECT_EQ(connect_failure_reason(error), "host name not found");
  }
}

TEST(TcpConnectionTest, ReadsTimeOutEndAtEndOfStreamAndFailOnceClosed) {
  PsxStandIn psx;
  // The 0.2 s given here is the limit that the silent read below runs into.
  auto connection = TcpConnection::connect("localhost", psx.port(), 0.2);
  ASSERT_TRUE(psx.wait_for_connections(1, 2.0));

  const auto before = std::chrono::steady_clock::now();
  try {
    connection->read();
    ADD_FAILURE() << "nothing was sent";
  } catch (const SocketError& error) {
    EXPECT_STREQ(error.what(), "TimeoutError: timed out");
    EXPECT_TRUE(is_system_failure(error));
  }
  const double waited = seconds_between(before, std::chrono::steady_clock::now());
  // Slightly under 0.2 s to allow for timer rounding; the upper bound shows that the read gave up
  // after about one timeout.
  EXPECT_GE(waited, 0.19);
  EXPECT_LT(waited, 0.6);

  ASSERT_TRUE(psx.send("hello\n"));
  // The same connection goes on working after a timeout, so a quiet peer does not cost the link.
  EXPECT_EQ(connection->read(), "hello\n");
  psx.close_connection();
  // End of stream comes back as an empty string, while a timeout throws; a reader can tell a
  // closed peer from a silent one.
  EXPECT_EQ(connection->read(), "") << "end of stream";

  connection->close();
  EXPECT_TRUE(connection->is_closed());
  EXPECT_THROW(connection->read(), SocketError);
  EXPECT_THROW(connection->write_all("x\n"), SocketError);
}

TEST(TcpConnectionTest, CloseMakesAReadOnAnotherThreadFailAtOnce) {
  PsxStandIn psx;
  auto connection = TcpConnection::connect("127.0.0.1", psx.port(), 5.0);
  // Captured by value, so the reader thread holds its own handle to the connection.
  auto reader = std::async(std::launch::async, [connection] {
    try {
      connection->read();
      return std::string("read returned");
    } catch (const SocketError& error) {
      return std::string(error.what());
    }
  });
  // Lets the reader get into its blocking read first. With a 5 s timeout on the connection, a
  // return within 0.5 s of close() must come from the close and not from the timeout.
  sleep_ms(100);
  const auto closed = std::chrono::steady_clock::now();
  connection->close();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_LT(seconds_between(closed, std::chrono::steady_clock::now()), 0.5);
  // The reader must see an OSError with a number, not the timeout text and not a normal return;
  // which number is left open.
  EXPECT_EQ(reader.get().rfind("OSError: [Errno ", 0), 0u);
}

TEST(TcpConnectionTest, LinesOfTwoWritingThreadsNeverInterleave) {
  PsxStandIn psx;
  // Each line goes out in several pieces.
  auto connection = TcpConnection::connect("127.0.0.1", psx.port(), 5.0, SMALL_SEND_BUFFER);
  constexpr int LINES = 100;
  const std::string a(20000, 'a');
  const std::string b(20000, 'b');
  auto writer = [connection](const std::string& text) {
    for (int i = 0; i < LINES; ++i) connection->write_all(text + "\n");
  };
  auto first = std::async(std::launch::async, writer, a);
  auto second = std::async(std::launch::async, writer, b);
  // get() also rethrows whatever write_all threw on the writer thread, so a failed write fails the
  // test here.
  first.get();
  second.get();
  // Two writers of 100 lines each make 200 lines.
  ASSERT_TRUE(psx.wait_for_line_count(std::size_t{2} * LINES, 10.0));
  int as = 0;
  for (const auto& line : psx.line_texts()) {
    // Each line is 20000 equal letters, so a single piece of the other writer's text inside it
    // matches neither string.
    ASSERT_TRUE(line == a || line == b) << "a line was broken up";
    as += line == a ? 1 : 0;
  }
  // Counting one letter is enough: every line is a or b, so 100 of the 200 being a leaves 100 for
  // b.
  EXPECT_EQ(as, LINES);
}

}  // namespace
}  // namespace larkspan::testing
