#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/event.h"
#include "psx/tcp_connection.h"

namespace larkspan {

inline constexpr double PSX_RETRY_DELAY_SECONDS = 5.0;
// How long a read or a write on the simulator's connection may take.
inline constexpr double PSX_IO_TIMEOUT_SECONDS = 1.0;

// "{host}:{port}": the simulator's address as the messages and the status light name it.
std::string psx_address(const std::string& host, long long port);

// Connects to host:port, retrying after every failure that the system reports, and returns the
// connection; absent once `stop_evt` is set (never without a stop event), which also gives up a
// connect under way and keeps any further message back. `name` tags every message ("[PSX]
// connecting..."). Any other failure is passed to the caller. The waits between attempts run on
// `clock`; `on_failed_attempt`, when given, is called after each attempt that
// failed, before the wait, with "{host}:{port}: {reason}". `send_buffer_bytes` as for
// TcpConnection::connect.
std::shared_ptr<TcpConnection> connect_with_retry(const std::string& host, long long port, const std::string& name,
                                                  Event* stop_evt, double retry_delay, const Clock& clock,
                                                  const std::function<void(const std::string&)>& on_failed_attempt = {},
                                                  int send_buffer_bytes = 0);

}  // namespace larkspan
