// Connection, reconnection and key transmission of the PSX link.

#include "psx/psx_connection.h"

#include <algorithm>

#include "core/app_info.h"
#include "core/status_log.h"
#include "core/utf8.h"
#include "psx/psx_sender_impl.h"

namespace larkspan {

namespace {

// Waits `seconds`, ending early once the stop event (if any) is set; true when it is set.
bool wait_or_stop(Event* stop_evt, double seconds, const Clock& clock) {
  if (stop_evt == nullptr) {
    clock.sleep_for(seconds);
    return false;
  }
  return stop_evt->wait_for(seconds, clock);
}

// The line as a quoted byte string for the debug log: b'Qh401=4\n'.
std::string quoted_bytes(std::string_view line) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "b'";
  for (const char c : line) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      default:
        if (b >= 0x20 && b < 0x7F) {
          out.push_back(c);
        } else {
          out += "\\x";
          out.push_back(digits[b >> 4]);
          out.push_back(digits[b & 0xF]);
        }
    }
  }
  out.push_back('\'');
  return out;
}

// Ends each message that announces the retry wait after a connection that ended at once.
std::string retry_note() {
  return "; retrying in " + std::to_string(static_cast<long long>(PSX_RETRY_DELAY_SECONDS)) + " seconds";
}

}  // namespace

void TransmitQueue::push(std::optional<int> entry) {
  {
    std::lock_guard guard(mutex_);
    entries_.push_back(entry);
  }
  changed_.notify_one();
}

void TransmitQueue::push_all(const std::vector<int>& codes) {
  {
    std::lock_guard guard(mutex_);
    entries_.insert(entries_.end(), codes.begin(), codes.end());
  }
  changed_.notify_one();
}

std::optional<int> TransmitQueue::pop() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !entries_.empty(); });
  const std::optional<int> entry = entries_.front();
  entries_.pop_front();
  return entry;
}

std::string psx_address(const std::string& host, long long port) { return host + ":" + std::to_string(port); }

std::string PsxSender::Impl::address() const { return psx_address(host, port); }

std::shared_ptr<TcpConnection> connect_with_retry(const std::string& host, long long port, const std::string& name,
                                                  Event* stop_evt, double retry_delay, const Clock& clock,
                                                  const std::function<void(const std::string&)>& on_failed_attempt,
                                                  int send_buffer_bytes) {
  const std::string tag = "[" + name + "] ";
  const std::string address = psx_address(host, port);
  bool first_attempt = true;
  // Told once per change, so that a simulator that stays away does not fill the log.
  std::string told_reason;
  while (stop_evt == nullptr || !stop_evt->is_set()) {
    if (first_attempt) {
      log(tag + "connecting...");
      first_attempt = false;
    }
    log_debug(tag + "connecting " + address + "...");
    try {
      // Given up once stopping: nothing is left to connect for.
      return TcpConnection::connect(host, port, PSX_IO_TIMEOUT_SECONDS, send_buffer_bytes,
                                    [stop_evt] { return stop_evt != nullptr && stop_evt->is_set(); });
    } catch (const std::exception& error) {
      if (!is_system_failure(error)) throw;
      // A link that was stopped meanwhile says nothing more.
      if (stop_evt != nullptr && stop_evt->is_set()) return nullptr;
      const std::string reason = connect_failure_reason(error);
      if (reason != told_reason) {
        log(tag + "no connection to " + address + ": " + reason + "; retrying every " +
            std::to_string(static_cast<long long>(retry_delay)) + " seconds");
        told_reason = reason;
      }
      log_debug(tag + "connect error: " + describe_error(error));
      log_debug(tag + "retrying in " + std::to_string(static_cast<long long>(retry_delay)) + " seconds...");
      if (on_failed_attempt) on_failed_attempt(address + ": " + reason);
    }
    // The retry delay in slices of 0.1 s, looking at the stop event before each.
    const double deadline = clock.now() + retry_delay;
    for (double left = retry_delay; left > 0; left = deadline - clock.now()) {
      if (stop_evt != nullptr && stop_evt->is_set()) return nullptr;
      if (wait_or_stop(stop_evt, std::min(0.1, left), clock)) return nullptr;
    }
  }
  return nullptr;
}

std::shared_ptr<TcpConnection> PsxSender::Impl::_current_sock() {
  std::lock_guard guard(sock_lock);
  return sock;
}

bool PsxSender::Impl::_connect() {
  if (_current_sock()) return true;
  // One thread at a time makes the connection; the other waits here and then finds it made.
  std::lock_guard connecting(connect_lock);
  if (_current_sock()) return true;
  double next_at = 0;
  {
    std::lock_guard guard(sock_lock);
    next_at = next_connect_at;
  }
  // After a connection that the simulator ended at once, the retry wait comes first.
  if (stop_evt.wait_for(next_at - clock.now(), clock)) return false;

  std::shared_ptr<TcpConnection> connection;
  try {
    connection = connect_with_retry(
        host, port, "PSX", &stop_evt, PSX_RETRY_DELAY_SECONDS, clock,
        [this](const std::string& reason) { _link_attempt_failed(reason); }, send_buffer_bytes);
  } catch (...) {
    // A failure that is not retried here (a port out of range) leaves the link without a
    // connection all the same.
    _link_attempt_failed(address() + ": cannot connect");
    throw;
  }
  if (!connection) return false;
  // A connection made just as the link stopped is not announced, nor sent the client name.
  if (stop_evt.is_set()) {
    connection->close();
    return false;
  }
  log("[PSX] connected");
  try {
    // The client name line goes out before the connection is published, so it comes first.
    connection->write_all("clientName=" + std::string(GUI_APPLICATION_TITLE) + " - " + context.device_label + "\n");
  } catch (const std::exception& error) {
    connection->close();
    {
      // A peer that ends the connection before its first line is given the retry wait too.
      std::lock_guard guard(sock_lock);
      next_connect_at = clock.now() + PSX_RETRY_DELAY_SECONDS;
    }
    log("[PSX] setup failed after connect: " + describe_error(error) + retry_note());
    _link_attempt_failed("setup failed after connect: " + describe_error(error));
    return false;
  }
  {
    std::lock_guard guard(sock_lock);
    // Once stopping, a connection that completed meanwhile is not published: stop() may already
    // have closed the current one and would never see this one.
    if (stop_evt.is_set()) {
      connection->close();
      return false;
    }
    if (sock) {
      connection->close();
      return true;
    }
    sock = std::move(connection);
    sock_made_at = clock.now();
  }
  _link_up();
  return true;
}

void PsxSender::Impl::_close() {
  std::shared_ptr<TcpConnection> current;
  {
    std::lock_guard guard(sock_lock);
    current.swap(sock);
  }
  if (!current) return;
  current->close();
  _link_lost("stopped");  // nothing is drawn or told once stopping
}

PsxSender::Impl::Ended PsxSender::Impl::_end_connection(const std::shared_ptr<TcpConnection>& failed,
                                                        const std::string& reason) {
  if (!failed) {
    // The failure came before a connection was taken: whatever is current goes.
    _close();
    return Ended::Here;
  }
  bool was_current = false;
  bool at_once = false;
  {
    std::lock_guard guard(sock_lock);
    was_current = sock == failed;
    if (was_current) {
      sock.reset();
      // A peer that accepts and ends the connection at once (a full simulator, a router, a
      // hostile peer) would otherwise be reconnected to without pause.
      const double now = clock.now();
      at_once = now - sock_made_at < PSX_SHORT_CONNECTION_SECONDS;
      if (at_once) next_connect_at = now + PSX_RETRY_DELAY_SECONDS;
    }
  }
  failed->close();
  if (!was_current) return Ended::Elsewhere;
  _link_lost(reason);
  return at_once ? Ended::HereAtOnce : Ended::Here;
}

PsxSender::Impl::Ended PsxSender::Impl::_connection_failed(const std::shared_ptr<TcpConnection>& failed,
                                                           const std::string& usual, const std::exception& error) {
  const Ended ended = _end_connection(failed, describe_error(error));
  // The thread that ended the connection reports it; after the stop event nothing is reported.
  if (ended == Ended::Elsewhere || stop_evt.is_set()) return ended;
  if (ended == Ended::HereAtOnce) {
    log("[PSX] connection lost right after connecting: " + describe_error(error) + retry_note());
  } else if (!usual.empty()) {
    log(usual);
  }
  return ended;
}

bool PsxSender::Impl::send_raw_psx_line(const std::string& line) {
  // The LF goes on unless the line as given ends in one; other characters are dropped after.
  const std::string text = ascii_only(line.empty() || line.back() != '\n' ? line + "\n" : line);
  const std::shared_ptr<TcpConnection> connection = _current_sock();
  if (!connection) return false;
  try {
    connection->write_all(text);
    return true;
  } catch (const std::exception& error) {
    // Unreported, unless it ends a connection made moments ago.
    _connection_failed(connection, "", error);
    return false;
  }
}

void PsxSender::Impl::_tx_loop() {
  while (true) {
    // The end marker comes behind every code queued before stop(): those go out on the
    // connection there is (a key's release on the way out among them), but none is made for
    // them.
    const std::optional<int> entry = q.pop();
    if (!entry) return;
    const bool stopping = stop_evt.is_set();

    // Pacing: from the end of the last completed write to the building of this line.
    clock.sleep_for(min_interval - (clock.now() - last_send));
    const std::string line = std::string(active_cdu_config(runtime).key_qh) + "=" + std::to_string(*entry) + "\n";

    std::shared_ptr<TcpConnection> connection;
    try {
      if (!stopping && !_connect()) continue;  // stopping, or the new connection failed its set-up: dropped
      connection = _current_sock();
      if (!connection) continue;  // closed meanwhile by another thread: dropped
      ++tx_count;
      log_debug("[PSX] TX#" + std::to_string(tx_count) + " -> " + quoted_bytes(line));
      connection->write_all(ascii_only(line));
      last_send = clock.now();
    } catch (const std::exception& error) {
      _connection_failed(connection,
                         (is_system_failure(error) ? "[PSX] send connection lost: " : "[PSX] send error: ") +
                             describe_error(error) + " -> reconnect",
                         error);
    }
  }
}

void PsxSender::Impl::_rx_drain() {
  while (!stop_evt.is_set()) {
    std::shared_ptr<TcpConnection> connection;
    try {
      if (!_connect()) continue;
      connection = _current_sock();
      if (!connection) {
        stop_evt.wait_for(0.1, clock);
        continue;
      }
      std::string data;
      try {
        data = connection->read(PSX_READ_SIZE);
      } catch (const SocketError& error) {
        if (error.kind() == ErrorKind::Timeout) continue;
        throw;
      }
      if (data.empty()) {
        log_debug("[PSX RX] disconnected");
        if (_end_connection(connection) == Ended::HereAtOnce && !stop_evt.is_set()) {
          log("[PSX] connection closed by the simulator right after connecting" + retry_note());
        }
        continue;  // reconnects at once, or after the retry wait
      }
      _handle_psx_text(data);
    } catch (const std::exception& error) {
      const Ended ended = _connection_failed(
          connection,
          (is_system_failure(error) ? "[PSX RX] connection lost: " : "[PSX RX] error: ") + describe_error(error),
          error);
      // After a connection that ended at once, the next connect waits out the retry delay.
      if (ended != Ended::HereAtOnce) stop_evt.wait_for(1.0, clock);
    }
  }
}

}  // namespace larkspan
