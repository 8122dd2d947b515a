#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/standin_socket.h"

namespace larkspan::testing {

// A stand-in for the simulator's network server on 127.0.0.1: it accepts one client connection
// at a time (and any number over its life), records every line it receives with its arrival
// time and connection number, sends scripted text, and can close or reset the connection,
// stop listening so that connects are refused, and stop reading so that the client's writes
// back up. A service thread does the accepting and reading; the test thread scripts it.
class PsxStandIn {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  struct ReceivedLine {
    std::string text;  // without its LF
    TimePoint at;
    int connection;  // 1 for the first connection accepted, and so on
  };

  // Listens on `port` (0: any free port).
  explicit PsxStandIn(std::uint16_t port = 0);
  ~PsxStandIn();
  PsxStandIn(const PsxStandIn&) = delete;
  PsxStandIn& operator=(const PsxStandIn&) = delete;

  std::uint16_t port() const { return port_; }

  // Lines received so far, over all connections.
  std::vector<ReceivedLine> lines() const;
  std::vector<std::string> line_texts() const;
  // Lines of one connection, in order.
  std::vector<std::string> line_texts(int connection) const;
  void clear_lines();
  // Waits until `predicate(lines())` holds; false on time-out.
  bool wait_until(const std::function<bool(const std::vector<ReceivedLine>&)>& predicate, double timeout_seconds) const;
  bool wait_for_line(const std::string& text, double timeout_seconds) const;
  bool wait_for_line_count(std::size_t count, double timeout_seconds) const;

  // Connections accepted so far, and whether one is open now.
  int connection_count() const;
  bool connected() const;
  bool wait_for_connections(int count, double timeout_seconds) const;
  TimePoint last_accept_time() const;

  // Sends text on the open connection (blocking until the kernel took it); false when none.
  bool send(std::string_view text);
  // Closes the open connection in order (FIN) and waits until it is gone.
  void close_connection();
  // Resets the open connection (SO_LINGER 0, then close: RST) and waits until it is gone.
  void reset_connection();
  // Closes the listening socket: connects to port() are refused from now on.
  void stop_listening();
  // Listens again on the same port.
  void resume_listening();
  // Stops or resumes reading the open connection; a client that keeps writing then fills the
  // socket buffers and its writes time out.
  void pause_reading(bool paused);

 private:
  enum class Request { None, Close, Reset, StopListening };

  void serve();
  void open_listener();
  void accept_one();
  void read_some();
  void drop_connection_unlocked(bool reset);
  void run_request(Request request);

  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  StandInSocket listener_ = NO_SOCKET;
  StandInSocket connection_ = NO_SOCKET;
  bool paused_ = false;
  bool quit_ = false;
  Request request_ = Request::None;
  int connections_ = 0;
  TimePoint last_accept_{};
  std::string partial_;
  std::vector<ReceivedLine> lines_;
  std::thread service_;
};

}  // namespace larkspan::testing
