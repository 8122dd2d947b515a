/*
 * Puts Winsock and POSIX sockets behind one set of calls, so that callers hold a StandInSocket and
 * no platform type. listen_on_loopback makes the listener, wait_readable tells when
 * accept_connection or receive_some has something to take, and send_all and close_socket act on a
 * connection. Setting up a listener throws on failure, while accepting, receiving and sending
 * report it in their return value.
 */
#include "support/standin_socket.h"

#include <cstring>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace larkspan::testing {

namespace {

#ifdef _WIN32
using Native = SOCKET;
using Length = int;
using IoSize = int;
constexpr int SEND_FLAGS = 0;

std::string last_error_text() { return "Winsock error " + std::to_string(WSAGetLastError()); }
// Winsock needs one start-up per process before the first socket; the count is never released.
void start_sockets() {
  // The local static runs the start-up once even when several threads arrive together, and it
  // keeps the outcome: after a failure each later call throws as well.
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("PSX stand-in: WSAStartup failed");
}
int close_native(Native socket) { return ::closesocket(socket); }
int poll_native(pollfd* fds, int timeout_ms) { return ::WSAPoll(fds, 1, timeout_ms); }
#else
using Native = int;
using Length = socklen_t;
using IoSize = std::size_t;
// Sending to a connection the peer has closed then fails with EPIPE instead of raising SIGPIPE,
// which by default ends the process.
constexpr int SEND_FLAGS = MSG_NOSIGNAL;

std::string last_error_text() { return std::strerror(errno); }
void start_sockets() {}
int close_native(Native socket) { return ::close(socket); }
int poll_native(pollfd* fds, int timeout_ms) { return ::poll(fds, 1, timeout_ms); }
#endif

Native native(StandInSocket socket) { return static_cast<Native>(socket); }

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("PSX stand-in: " + what + ": " + last_error_text());
}

}  // namespace

StandInSocket listen_on_loopback(std::uint16_t& port, int receive_buffer, int backlog) {
  start_sockets();
  const Native fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (static_cast<StandInSocket>(fd) == NO_SOCKET) fail("socket");
  // Both options come before bind and listen: on POSIX systems SO_REUSEADDR lets bind take a port
  // whose old connections are still in TIME_WAIT, and accepted connections inherit the receive
  // buffer size from the listener.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive_buffer), sizeof receive_buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close_native(fd);
    fail("bind");
  }
  if (::listen(fd, backlog) != 0) {
    close_native(fd);
    fail("listen");
  }
  // With port 0 the kernel picks a free port at bind; reading the address back gives the caller
  // the real number, which it can pass in again to listen on the same port.
  Length length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return static_cast<StandInSocket>(fd);
}

bool wait_readable(StandInSocket socket, int timeout_ms) {
  pollfd fd{};
  fd.fd = native(socket);
  fd.events = POLLIN;
  // A time-out (0) and a poll error (negative) both give false. A close by the peer also counts as
  // readable, and the receive that follows then returns 0.
  return poll_native(&fd, timeout_ms) > 0;
}

StandInSocket accept_connection(StandInSocket listener) {
  const Native conn = ::accept(native(listener), nullptr, nullptr);
  return static_cast<StandInSocket>(conn) < 0 ? NO_SOCKET : static_cast<StandInSocket>(conn);
}

long receive_some(StandInSocket socket, char* buffer, std::size_t size) {
  return static_cast<long>(::recv(native(socket), buffer, static_cast<IoSize>(size), 0));
}

bool send_all(StandInSocket socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part of the bytes: if 4 of 10 go out, the next round sends the
    // remaining 6.
    const auto sent = ::send(native(socket), bytes.data(), static_cast<IoSize>(bytes.size()), SEND_FLAGS);
    if (sent < 0) {
#ifndef _WIN32
      if (errno == EINTR) continue;
#endif
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void close_socket(StandInSocket socket, bool reset) {
  if (reset) {
    linger abortive{};
    // With linger on and a time of zero, closing discards unsent data and resets the connection.
    abortive.l_onoff = 1;
    abortive.l_linger = 0;
    ::setsockopt(native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof abortive);
  }
  close_native(native(socket));
}

}  // namespace larkspan::testing
