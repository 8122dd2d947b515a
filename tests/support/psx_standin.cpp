/*
 * Plays a line-based TCP server for one client at a time, with a service thread that alternates
 * between pending requests, accepting and reading. Test threads leave a request in a single slot
 * and block until the service thread has carried it out. State shared between the threads is
 * guarded by one mutex, and waiters are woken through one condition variable. The service thread
 * polls its sockets without the mutex, so it alone closes them while it runs.
 */
#include "support/psx_standin.h"

#include "support/standin_socket.h"

namespace larkspan::testing {

namespace {

// Bounds each poll and idle sleep, and so how long a request or the destructor waits for the
// service thread to look again.
constexpr int POLL_SLICE_MS = 10;
// A small receive buffer on the accepted connections, so that a client writing to a stand-in
// that has stopped reading fills it quickly.
constexpr int STANDIN_RECEIVE_BUFFER = 1024;

}  // namespace

// Listening starts before the thread does, so port() is settled and clients can connect once the
// constructor returns.
PsxStandIn::PsxStandIn(std::uint16_t port) : port_(port) {
  open_listener();
  service_ = std::thread([this] { serve(); });
}

PsxStandIn::~PsxStandIn() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  // The join comes before the sockets are closed, because the service thread may still be polling
  // them.
  service_.join();
  if (connection_ != NO_SOCKET) close_socket(connection_);
  if (listener_ != NO_SOCKET) close_socket(listener_);
}

void PsxStandIn::open_listener() {
  std::uint16_t port = 0;
  {
    std::lock_guard lock(mutex_);
    port = port_;
  }
  const StandInSocket listener = listen_on_loopback(port, STANDIN_RECEIVE_BUFFER);
  std::lock_guard lock(mutex_);
  // Storing the port back lets resume_listening() ask for the same number, even when the first
  // call asked for 0.
  port_ = port;
  listener_ = listener;
}

void PsxStandIn::serve() {
  for (;;) {
    StandInSocket listener = NO_SOCKET;
    StandInSocket connection = NO_SOCKET;
    bool paused = false;
    {
      std::lock_guard lock(mutex_);
      if (quit_) return;
      if (request_ == Request::StopListening) {
        if (listener_ != NO_SOCKET) close_socket(listener_);
        listener_ = NO_SOCKET;
        request_ = Request::None;
        changed_.notify_all();
        continue;
      }
      if (request_ != Request::None) {
        drop_connection_unlocked(request_ == Request::Reset);
        request_ = Request::None;
        changed_.notify_all();
        continue;
      }
      listener = listener_;
      connection = connection_;
      paused = paused_;
    }
    // While an open connection is paused, the loop neither reads nor accepts, so a close by the
    // client goes unnoticed until reading resumes. With a connection open, a further client stays
    // in the listen backlog.
    if (connection != NO_SOCKET && !paused) {
      read_some();
    } else if (connection == NO_SOCKET && listener != NO_SOCKET) {
      accept_one();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(POLL_SLICE_MS));
    }
  }
}

void PsxStandIn::accept_one() {
  StandInSocket listener = NO_SOCKET;
  {
    std::lock_guard lock(mutex_);
    listener = listener_;
  }
  if (!wait_readable(listener, POLL_SLICE_MS)) return;
  const StandInSocket conn = accept_connection(listener);
  if (conn == NO_SOCKET) return;
  {
    std::lock_guard lock(mutex_);
    connection_ = conn;
    ++connections_;
    last_accept_ = std::chrono::steady_clock::now();
  }
  changed_.notify_all();
}

void PsxStandIn::read_some() {
  StandInSocket conn = NO_SOCKET;
  {
    std::lock_guard lock(mutex_);
    conn = connection_;
  }
  if (!wait_readable(conn, POLL_SLICE_MS)) return;
  char buffer[4096];
  const long got = receive_some(conn, buffer, sizeof buffer);
  // The arrival time is taken before the lock, so waiting for the mutex does not delay it. Lines
  // completed by the same read share it.
  const TimePoint now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  if (got <= 0) {
    // The client closed or reset the connection: accept the next one.
    drop_connection_unlocked(false);
  } else {
    partial_.append(buffer, static_cast<std::size_t>(got));
    // TCP keeps no line boundaries, so a read may end inside a line. With "ab\ncd\nef" in
    // `partial_`, "ab" and "cd" are recorded and "ef" stays for the next read. A CR before the LF
    // remains in the text.
    for (std::size_t lf = partial_.find('\n'); lf != std::string::npos; lf = partial_.find('\n')) {
      lines_.push_back({partial_.substr(0, lf), now, connections_});
      partial_.erase(0, lf + 1);
    }
  }
  changed_.notify_all();
}

// The caller holds `mutex_`. An unfinished line is discarded, so that it cannot run into the first
// line of the next connection.
void PsxStandIn::drop_connection_unlocked(bool reset) {
  if (connection_ != NO_SOCKET) {
    close_socket(connection_, reset);
    connection_ = NO_SOCKET;
  }
  partial_.clear();
}

// There is one slot, so requests must come from one thread at a time: a second would overwrite the
// first. The service thread empties the slot after acting, which ends the wait.
void PsxStandIn::run_request(Request request) {
  std::unique_lock lock(mutex_);
  request_ = request;
  changed_.wait(lock, [this] { return request_ == Request::None; });
}

void PsxStandIn::close_connection() { run_request(Request::Close); }

void PsxStandIn::reset_connection() { run_request(Request::Reset); }

// The service thread closes the listener itself, between two polls of it.
void PsxStandIn::stop_listening() { run_request(Request::StopListening); }

void PsxStandIn::resume_listening() { open_listener(); }

void PsxStandIn::pause_reading(bool paused) {
  {
    std::lock_guard lock(mutex_);
    paused_ = paused;
  }
  changed_.notify_all();
}

bool PsxStandIn::send(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (connection_ == NO_SOCKET) return false;
  // The mutex stays held during the send, so the service thread cannot close the connection
  // meanwhile. It cannot record lines either until the send ends.
  return send_all(connection_, text);
}

std::vector<PsxStandIn::ReceivedLine> PsxStandIn::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> PsxStandIn::line_texts() const {
  std::vector<std::string> out;
  for (const auto& line : lines()) out.push_back(line.text);
  return out;
}

std::vector<std::string> PsxStandIn::line_texts(int connection) const {
  std::vector<std::string> out;
  for (const auto& line : lines()) {
    if (line.connection == connection) out.push_back(line.text);
  }
  return out;
}

void PsxStandIn::clear_lines() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

bool PsxStandIn::wait_until(const std::function<bool(const std::vector<ReceivedLine>&)>& predicate,
                            double timeout_seconds) const {
  std::unique_lock lock(mutex_);
  // The predicate runs with `mutex_` held, so it must use the lines it is given and not call
  // lines() or another locking method. It is tested before any waiting, so lines received earlier
  // count too.
  return changed_.wait_for(lock, std::chrono::duration<double>(timeout_seconds), [&] { return predicate(lines_); });
}

bool PsxStandIn::wait_for_line(const std::string& text, double timeout_seconds) const {
  return wait_until(
      [&](const std::vector<ReceivedLine>& lines) {
        for (const auto& line : lines) {
          if (line.text == text) return true;
        }
        return false;
      },
      timeout_seconds);
}

bool PsxStandIn::wait_for_line_count(std::size_t count, double timeout_seconds) const {
  return wait_until([&](const std::vector<ReceivedLine>& lines) { return lines.size() >= count; }, timeout_seconds);
}

int PsxStandIn::connection_count() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool PsxStandIn::connected() const {
  std::lock_guard lock(mutex_);
  return connection_ != NO_SOCKET;
}

bool PsxStandIn::wait_for_connections(int count, double timeout_seconds) const {
  std::unique_lock lock(mutex_);
  // This counts connections accepted since construction, including closed ones: after one
  // reconnect, waiting for 2 succeeds at once.
  return changed_.wait_for(lock, std::chrono::duration<double>(timeout_seconds), [&] { return connections_ >= count; });
}

PsxStandIn::TimePoint PsxStandIn::last_accept_time() const {
  std::lock_guard lock(mutex_);
  return last_accept_;
}

}  // namespace larkspan::testing
