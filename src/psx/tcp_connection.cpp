#include "psx/tcp_connection.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <system_error>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace larkspan {

namespace {

#ifdef _WIN32
using NativeSocket = SOCKET;
constexpr NativeSocket INVALID_NATIVE_SOCKET = INVALID_SOCKET;
constexpr int SEND_FLAGS = 0;
constexpr int SHUTDOWN_BOTH = SD_BOTH;
using IoLength = int;
using AddressLength = int;

int last_error() { return WSAGetLastError(); }
bool would_block(int code) { return code == WSAEWOULDBLOCK; }
bool interrupted(int code) { return code == WSAEINTR; }
int poll_sockets(WSAPOLLFD* fds, unsigned long count, int timeout_ms) { return WSAPoll(fds, count, timeout_ms); }
using PollFd = WSAPOLLFD;
void close_native(NativeSocket s) { closesocket(s); }
constexpr int BAD_DESCRIPTOR = WSAEBADF;
constexpr int REFUSED = WSAECONNREFUSED;
constexpr int TIMED_OUT = WSAETIMEDOUT;
bool unreachable(int code) { return code == WSAEHOSTUNREACH || code == WSAENETUNREACH; }
bool name_not_found(int code) { return code == WSAHOST_NOT_FOUND || code == WSANO_DATA; }

void ensure_winsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
bool set_nonblocking(NativeSocket s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}
bool connect_under_way(int code) { return code == WSAEWOULDBLOCK; }
// select, not WSAPoll, which older Windows never tells of a connect that failed.
int wait_connect_step(NativeSocket s, int timeout_ms) {
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(s, &writable);
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(s, &failed);
  timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  return select(0, nullptr, &writable, &failed, &limit);
}
#else
using NativeSocket = int;
constexpr NativeSocket INVALID_NATIVE_SOCKET = -1;
#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;  // no SIGPIPE on a write to a closed peer (Linux)
#else
constexpr int SEND_FLAGS = 0;  // macOS: SO_NOSIGPIPE is set on the socket instead
#endif
constexpr int SHUTDOWN_BOTH = SHUT_RDWR;
using IoLength = std::size_t;
using AddressLength = socklen_t;

int last_error() { return errno; }
// POSIX lets the two codes differ, so both are tested.
bool would_block(int code) { return code == EAGAIN || code == EWOULDBLOCK; }
bool interrupted(int code) { return code == EINTR; }
using PollFd = pollfd;
int poll_sockets(pollfd* fds, nfds_t count, int timeout_ms) { return ::poll(fds, count, timeout_ms); }
void close_native(NativeSocket s) { ::close(s); }
constexpr int BAD_DESCRIPTOR = EBADF;
constexpr int REFUSED = ECONNREFUSED;
constexpr int TIMED_OUT = ETIMEDOUT;
bool unreachable(int code) { return code == EHOSTUNREACH || code == ENETUNREACH; }
bool name_not_found(int code) {
  return code == EAI_NONAME
#ifdef EAI_NODATA
         || code == EAI_NODATA
#endif
      ;
}

void ensure_winsock() {}
bool set_nonblocking(NativeSocket s) {
  const int flags = fcntl(s, F_GETFL, 0);
  return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
// A connect that a signal interrupted goes on by itself, as one under way does.
bool connect_under_way(int code) { return code == EINPROGRESS || code == EINTR; }
int wait_connect_step(NativeSocket s, int timeout_ms) {
  pollfd fd{};
  fd.fd = s;
  fd.events = POLLOUT;
  return ::poll(&fd, 1, timeout_ms);
}
#endif

// The connection keeps its handle as an integer, which spares the header the platform's socket
// includes; this turns it back into the native type.
NativeSocket native(std::uintptr_t handle) { return static_cast<NativeSocket>(handle); }

SocketError os_error(int code) {
  return SocketError(ErrorKind::Os, code,
                     "[Errno " + std::to_string(code) + "] " + std::system_category().message(code));
}

SocketError timeout_error() { return SocketError(ErrorKind::Timeout, 0, "timed out"); }

// What a read or write on a connection that this side has closed reports.
SocketError closed_error() { return os_error(BAD_DESCRIPTOR); }

SocketError resolve_error(int code) {
#ifdef _WIN32
  return SocketError(ErrorKind::Os, code,
                     "[Errno " + std::to_string(code) + "] " + std::system_category().message(code), true);
#else
  // EAI_SYSTEM means that the real cause is in errno, so the result is an ordinary system error
  // without the resolving mark, and its code is compared with system codes later.
  if (code == EAI_SYSTEM) return os_error(errno);
  return SocketError(ErrorKind::Os, code, "[Errno " + std::to_string(code) + "] " + gai_strerror(code), true);
#endif
}

// Closes the socket when an attempt to connect fails on its way.
class SocketGuard {
 public:
  explicit SocketGuard(NativeSocket s) : socket_(s) {}
  ~SocketGuard() {
    if (socket_ != INVALID_NATIVE_SOCKET) close_native(socket_);
  }
  // A copy would close the same descriptor a second time.
  SocketGuard(const SocketGuard&) = delete;
  SocketGuard& operator=(const SocketGuard&) = delete;
  NativeSocket get() const { return socket_; }
  // Hands the socket to the caller and leaves the invalid marker behind, so the destructor then
  // closes nothing.
  NativeSocket release() {
    const NativeSocket s = socket_;
    socket_ = INVALID_NATIVE_SOCKET;
    return s;
  }

 private:
  NativeSocket socket_;
};

using Deadline = std::chrono::steady_clock::time_point;

Deadline deadline_after(double seconds) {
  // The steady clock keeps a deadline unaffected by changes to the system's time of day.
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

// Waits until the socket is ready for `events` or the deadline passes; false on time-out.
bool wait_ready(NativeSocket s, short events, Deadline deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Round up so that a wait never ends a moment before its deadline.
    const long long ms = std::max<long long>(0, left.count() + 1);
    PollFd fd{};
    fd.fd = s;
    fd.events = events;
    // One poll lasts at most 60,000 ms, which also keeps the value within int; with 90 s left, the
    // loop polls for 60 s and then again for the rest.
    const int ready = poll_sockets(&fd, 1, static_cast<int>(std::min<long long>(ms, 60'000)));
    // An error or hang-up also counts as ready, whatever `events` asked for; the recv or send that
    // follows reports what happened.
    if (ready > 0) return true;
    if (ready < 0) {
      const int code = last_error();
      // A signal does not extend the wait, because the time left is worked out again from the same
      // deadline.
      if (interrupted(code)) continue;
      throw os_error(code);
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

// How often a connect under way looks whether it is to be given up.
constexpr int CONNECT_LOOK_MS = 100;

// Waits for the connect under way on `s` to complete, as long as the system lets it; false once
// `cancelled()` holds first. Throws the connect's failure.
bool wait_connected(NativeSocket s, const std::function<bool()>& cancelled) {
  for (;;) {
    if (cancelled && cancelled()) return false;
    const int ready = wait_connect_step(s, CONNECT_LOOK_MS);
    if (ready < 0) {
      const int code = last_error();
      if (interrupted(code)) continue;
      throw os_error(code);
    }
    if (ready == 0) continue;
    int failure = 0;
    AddressLength length = sizeof failure;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure), &length) != 0) {
      throw os_error(last_error());
    }
    if (failure != 0) throw os_error(failure);
    return true;
  }
}

}  // namespace

SocketError::SocketError(ErrorKind kind, int code, std::string message, bool resolving)
    : Error(kind, std::move(message)), code_(code), resolving_(resolving) {}

std::string connect_failure_reason(const std::exception& error) {
  const auto* own = dynamic_cast<const Error*>(&error);
  // Tested before the codes, since a time-out raised here carries code 0 and would match none of
  // them.
  if (own != nullptr && own->kind() == ErrorKind::Timeout) return "timed out";
  if (const auto* socket = dynamic_cast<const SocketError*>(&error)) {
    const int code = socket->code();
    // Resolver codes and system codes are separate number ranges that may overlap, so each is
    // compared only with its own kind. A look-up failure other than an unknown name falls through
    // to its own message.
    if (socket->resolving()) {
      if (name_not_found(code)) return "host name not found";
    } else if (code == REFUSED) {
      return "connection refused";
    } else if (code == TIMED_OUT) {
      return "timed out";
    } else if (unreachable(code)) {
      return "no route to the host";
    }
  }
  return own != nullptr ? own->message() : error.what();
}

bool is_system_failure(const std::exception& error) {
  if (dynamic_cast<const SocketError*>(&error) != nullptr) return true;
  if (const auto* own = dynamic_cast<const Error*>(&error)) {
    // Other kinds, such as the Value error for a bad port, are not system failures.
    const ErrorKind kind = own->kind();
    return kind == ErrorKind::Os || kind == ErrorKind::Io || kind == ErrorKind::Timeout;
  }
  return false;
}

std::shared_ptr<TcpConnection> TcpConnection::connect(const std::string& host, long long port,
                                                      double io_timeout_seconds, int send_buffer_bytes,
                                                      const std::function<bool()>& cancelled) {
  if (port < 0 || port > 65535) throw Error(ErrorKind::Value, "port must be 0-65535.");
  ensure_winsock();

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0) throw resolve_error(resolved);
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);

  SocketGuard sock(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (sock.get() == INVALID_NATIVE_SOCKET) throw os_error(last_error());
  if (send_buffer_bytes > 0) {
    setsockopt(sock.get(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&send_buffer_bytes),
               sizeof send_buffer_bytes);
  }
#if defined(SO_NOSIGPIPE)
  const int no_sigpipe = 1;
  setsockopt(sock.get(), SOL_SOCKET, SO_NOSIGPIPE, reinterpret_cast<const char*>(&no_sigpipe), sizeof no_sigpipe);
#endif
  // Reads and writes wait in poll with their own deadline, and the connect in short looks, so the
  // socket itself never blocks.
  if (!set_nonblocking(sock.get())) throw os_error(last_error());
  // The connect waits as long as the system lets it, unless it is given up.
  if (::connect(sock.get(), addresses->ai_addr, static_cast<AddressLength>(addresses->ai_addrlen)) != 0) {
    const int code = last_error();
    if (!connect_under_way(code)) throw os_error(code);
    if (!wait_connected(sock.get(), cancelled)) return nullptr;
  }
  const int on = 1;
  if (setsockopt(sock.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    throw os_error(last_error());
  }
  return std::shared_ptr<TcpConnection>(
      new TcpConnection(static_cast<std::uintptr_t>(sock.release()), io_timeout_seconds));
}

TcpConnection::TcpConnection(std::uintptr_t handle, double io_timeout_seconds)
    : handle_(handle), io_timeout_seconds_(io_timeout_seconds) {}

TcpConnection::~TcpConnection() { close_native(native(handle_)); }

void TcpConnection::close() noexcept {
  // Only the first call gets past the exchange. The write lock is not taken, so close() need not
  // wait for a write under way and can interrupt it.
  if (closed_.exchange(true, std::memory_order_acq_rel)) return;
  // Wakes a read or write waiting on another thread; the descriptor stays valid until the
  // last owner is gone, so it can never be reused underneath that thread.
  ::shutdown(native(handle_), SHUTDOWN_BOTH);
}

std::string TcpConnection::read(std::size_t max_bytes) {
  const NativeSocket s = native(handle_);
  // Set once for the whole call, so retries after a false wake-up share the same time limit.
  const Deadline deadline = deadline_after(io_timeout_seconds_);
  // At least one byte, so that data() points at real storage even for a `max_bytes` of 0.
  std::vector<char> buffer(std::max<std::size_t>(max_bytes, 1));
  for (;;) {
    if (is_closed()) throw closed_error();
    if (!wait_ready(s, POLLIN, deadline)) throw timeout_error();
    // The wait may have ended because close() shut the socket down, so the flag is checked again
    // before the socket is used.
    if (is_closed()) throw closed_error();
    const auto got = ::recv(s, buffer.data(), static_cast<IoLength>(max_bytes), 0);
    if (got < 0) {
      const int code = last_error();
      if (would_block(code) || interrupted(code)) continue;
      throw os_error(code);
    }
    // A shutdown by close() reads as an end of stream: report it as the failure it is.
    if (is_closed()) throw closed_error();
    return std::string(buffer.data(), static_cast<std::size_t>(got));
  }
}

void TcpConnection::write_all(std::string_view data) {
  const NativeSocket s = native(handle_);
  std::lock_guard guard(write_lock_);
  // Taken after the lock, so time spent waiting for another writer does not count. It covers all
  // the data, not each send; on a time-out, part of the data may already have gone out.
  const Deadline deadline = deadline_after(io_timeout_seconds_);
  while (!data.empty()) {
    if (is_closed()) throw closed_error();
    if (!wait_ready(s, POLLOUT, deadline)) throw timeout_error();
    if (is_closed()) throw closed_error();
    const auto sent = ::send(s, data.data(), static_cast<IoLength>(data.size()), SEND_FLAGS);
    if (sent < 0) {
      const int code = last_error();
      if (would_block(code) || interrupted(code)) continue;
      throw os_error(code);
    }
    // send may accept only part: if it takes 6 of 10 bytes, the remaining 4 go round the loop
    // again.
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace larkspan
