#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace larkspan::testing {

// The few socket calls the PSX stand-in makes, on BSD sockets or Winsock, kept in one file so
// that the stand-in itself stays portable. A socket is an integer handle; NO_SOCKET is none.
using StandInSocket = std::intptr_t;
inline constexpr StandInSocket NO_SOCKET = -1;

// Listens on 127.0.0.1:`port` (0: any free port) with a receive buffer of `receive_buffer`
// bytes, which the accepted connections inherit, and `backlog` as the listen backlog. Sets
// `port` to the port bound. Throws std::runtime_error on failure.
StandInSocket listen_on_loopback(std::uint16_t& port, int receive_buffer, int backlog = 4);
// True when `socket` has a connection to accept or bytes (or an end) to read within `timeout_ms`.
bool wait_readable(StandInSocket socket, int timeout_ms);
// The next connection on a listening socket, or NO_SOCKET.
StandInSocket accept_connection(StandInSocket listener);
// Bytes read into `buffer`; 0 when the peer closed, negative on an error (a reset).
long receive_some(StandInSocket socket, char* buffer, std::size_t size);
// Sends all of `bytes`, blocking until the system took them; false on an error.
bool send_all(StandInSocket socket, std::string_view bytes);
// Closes `socket`; with `reset`, abortively (the peer sees a reset instead of an end).
void close_socket(StandInSocket socket, bool reset = false);

}  // namespace larkspan::testing
