// Socket tools for tests: a connected pair that stands in for a connection to
// the service, options on the client's side that bound its waits or make the
// kernel accept a large send in several pieces, and the listening side that
// the fake service is built on. The client itself needs none of this, so it
// lives here, not in src/platform; like src/platform it has one
// implementation file per OS (test_sockets_posix.cpp, test_sockets_win32.cpp).
// The Windows file starts Winsock for the whole test process.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace quillow::testing {

struct ConnectedPair {
  Socket client_end;  // give it to ServiceClient::sock
  Socket peer_end;    // the test plays the service here
};
// A connected stream pair (AF_UNIX on POSIX; loopback TCP on Windows, whose
// peer end resets the connection when it closes): a write to an end whose
// peer has closed fails at once. Throws std::runtime_error on failure.
ConnectedPair make_connected_pair();
// A TCP connection over 127.0.0.1 whose peer end has a tiny receive buffer,
// so that what the client sends waits for the peer to read it. Throws
// std::runtime_error on failure.
ConnectedPair make_slow_draining_tcp_pair();

// A recv on `socket` that waits longer than `limit` fails instead of blocking,
// so a reader that waits for bytes that never come fails the test, not hangs it.
void limit_receive_wait(Socket& socket, std::chrono::milliseconds limit);

// A tiny send buffer and a send time-out: a send larger than the buffer that
// the peer drains slowly returns after `limit` with only part of it sent.
// POSIX only: a blocking send on Windows sends everything or fails.
void split_large_sends(Socket& socket, std::chrono::milliseconds limit);

// A TCP listener on an address text and a port (0: the OS picks a free one).
// An IPv6 address (POSIX only) listens on IPv6 alone, so an IPv4 listener may
// share its port. Throws std::runtime_error when the address cannot be bound.
Socket listen_tcp(const std::string& address, std::uint16_t port);
std::uint16_t local_port(const Socket& socket);
// Binds an unconnected socket to a local IPv4 address (any port), so that a
// connection comes from that address, such as 127.0.0.2 beside 127.0.0.1.
[[nodiscard]] bool bind_local_address(Socket& socket, const std::string& address);
// Waits at most `limit`; true when the socket is ready. A listener is
// readable when a connection waits.
bool wait_readable(const Socket& socket, std::chrono::milliseconds limit);
bool wait_writable(const Socket& socket, std::chrono::milliseconds limit);
// The next waiting connection; !is_open() when none could be taken.
Socket accept_connection(const Socket& listener);
// One send that never blocks: bytes sent, 0 when there is no room now,
// negative when the peer has gone.
long send_without_waiting(Socket& socket, const char* data, std::size_t size);
// Small writes leave at once as segments of their own (TCP_NODELAY).
void send_small_writes_at_once(Socket& socket);
// Ends the sending direction, so the peer reads the end of the stream.
void finish_sending(Socket& socket);

}  // namespace quillow::testing
