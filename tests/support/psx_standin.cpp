#include "support/psx_standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace larkspan::testing {

namespace {

constexpr int POLL_SLICE_MS = 10;
// A small receive buffer on the accepted connections, so that a client writing to a stand-in
// that has stopped reading fills it quickly.
constexpr int STANDIN_RECEIVE_BUFFER = 1024;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("PSX stand-in: " + what + ": " + std::strerror(errno));
}

}  // namespace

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
  service_.join();
  if (conn_fd_ >= 0) ::close(conn_fd_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void PsxStandIn::open_listener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) fail("socket");
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const int small = STANDIN_RECEIVE_BUFFER;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    fail("bind");
  }
  if (::listen(fd, 4) != 0) {
    ::close(fd);
    fail("listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  std::lock_guard lock(mutex_);
  port_ = ntohs(address.sin_port);
  listen_fd_ = fd;
}

void PsxStandIn::serve() {
  for (;;) {
    int listen_fd = -1;
    int conn_fd = -1;
    bool paused = false;
    {
      std::lock_guard lock(mutex_);
      if (quit_) return;
      if (request_ == Request::StopListening) {
        if (listen_fd_ >= 0) ::close(listen_fd_);
        listen_fd_ = -1;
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
      listen_fd = listen_fd_;
      conn_fd = conn_fd_;
      paused = paused_;
    }
    if (conn_fd >= 0 && !paused) {
      read_some();
    } else if (conn_fd < 0 && listen_fd >= 0) {
      accept_one();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(POLL_SLICE_MS));
    }
  }
}

void PsxStandIn::accept_one() {
  int listen_fd = -1;
  {
    std::lock_guard lock(mutex_);
    listen_fd = listen_fd_;
  }
  pollfd fd{listen_fd, POLLIN, 0};
  if (::poll(&fd, 1, POLL_SLICE_MS) <= 0) return;
  const int conn = ::accept(listen_fd, nullptr, nullptr);
  if (conn < 0) return;
  {
    std::lock_guard lock(mutex_);
    conn_fd_ = conn;
    ++connections_;
    last_accept_ = std::chrono::steady_clock::now();
  }
  changed_.notify_all();
}

void PsxStandIn::read_some() {
  int conn = -1;
  {
    std::lock_guard lock(mutex_);
    conn = conn_fd_;
  }
  pollfd fd{conn, POLLIN, 0};
  if (::poll(&fd, 1, POLL_SLICE_MS) <= 0) return;
  char buffer[4096];
  const ssize_t got = ::recv(conn, buffer, sizeof buffer, 0);
  const TimePoint now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  if (got <= 0) {
    // The client closed or reset the connection: accept the next one.
    drop_connection_unlocked(false);
  } else {
    partial_.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t lf = partial_.find('\n'); lf != std::string::npos; lf = partial_.find('\n')) {
      lines_.push_back({partial_.substr(0, lf), now, connections_});
      partial_.erase(0, lf + 1);
    }
  }
  changed_.notify_all();
}

void PsxStandIn::drop_connection_unlocked(bool reset) {
  if (conn_fd_ >= 0) {
    if (reset) {
      const linger abortive{1, 0};
      ::setsockopt(conn_fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    ::close(conn_fd_);
    conn_fd_ = -1;
  }
  partial_.clear();
}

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
  if (conn_fd_ < 0) return false;
  while (!text.empty()) {
    const ssize_t sent = ::send(conn_fd_, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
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
  return conn_fd_ >= 0;
}

bool PsxStandIn::wait_for_connections(int count, double timeout_seconds) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(timeout_seconds), [&] { return connections_ >= count; });
}

PsxStandIn::TimePoint PsxStandIn::last_accept_time() const {
  std::lock_guard lock(mutex_);
  return last_accept_;
}

}  // namespace larkspan::testing
