#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.h"

namespace larkspan {

// A failure that the operating system reported: kind ErrorKind::Os with the message
// "[Errno {code}] {text}", or ErrorKind::Timeout ("timed out") when an operation ran out of time.
class SocketError : public Error {
 public:
  // `resolving`: the failure is the host name's look-up, whose codes are not the system's.
  SocketError(ErrorKind kind, int code, std::string message, bool resolving = false);
  // The system's error code (the resolver's while resolving); 0 for a time-out.
  int code() const noexcept { return code_; }
  bool resolving() const noexcept { return resolving_; }

 private:
  int code_;
  bool resolving_;
};

// Why a connection could not be made, in plain words: "connection refused", "no route to the
// host", "timed out", "host name not found"; otherwise the failure's own text.
std::string connect_failure_reason(const std::exception& error);

// True for failures that the system reports (SocketError, and errors of kind OSError, IOError
// or TimeoutError); false for every other failure.
bool is_system_failure(const std::exception& error);

// One IPv4 TCP client connection with TCP_NODELAY and a time-out for every read and write.
// Shared between threads: one thread reads while others write whole lines; close() from any
// thread makes a read or write under way on another thread fail, and the socket itself is
// released when the last owner lets go of the object.
class TcpConnection {
 public:
  // Resolves `host` (a name or an address), connects without a time limit of its own, then
  // switches TCP_NODELAY on. A `send_buffer_bytes` above 0 sets the socket's send buffer (0: the
  // system's default). The connect under way looks at `cancelled` (when given) every 0.1 s and is
  // given up once it holds: nullptr then. Throws SocketError for a failure that the system
  // reports and an Error of kind ValueError for a port outside 0..65535.
  static std::shared_ptr<TcpConnection> connect(const std::string& host, long long port,
                                                double io_timeout_seconds = 1.0, int send_buffer_bytes = 0,
                                                const std::function<bool()>& cancelled = {});

  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Reads up to `max_bytes`; an empty result is the end of the stream. Throws SocketError:
  // TimeoutError when nothing came within the time-out, OSError on a failure or once closed.
  std::string read(std::size_t max_bytes = 4096);
  // Writes every byte, holding the write lock so that writes of two threads never interleave.
  // Throws SocketError: TimeoutError when the write has not completed within the time-out,
  // OSError on a failure or once closed.
  void write_all(std::string_view data);
  // Shuts the connection down for both directions; never throws; later calls do nothing.
  void close() noexcept;
  bool is_closed() const noexcept { return closed_.load(std::memory_order_acquire); }

 private:
  TcpConnection(std::uintptr_t handle, double io_timeout_seconds);

  const std::uintptr_t handle_;
  const double io_timeout_seconds_;
  std::atomic<bool> closed_{false};
  std::mutex write_lock_;
};

}  // namespace larkspan
