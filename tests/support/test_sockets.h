// Socket tools for transport tests: a connected pair that stands in for a
// connection to the service, and options on the client's side that bound its
// waits or make the kernel accept a large send in several pieces.
#pragma once

#include <chrono>

#include "platform/socket.h"

namespace quillow::testing {

struct ConnectedPair {
  Socket client_end;  // give it to ServiceClient::sock
  Socket peer_end;    // the test plays the service here
};
// A connected stream pair (AF_UNIX): a write to an end whose peer has closed
// fails at once. Throws std::runtime_error on failure.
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
void split_large_sends(Socket& socket, std::chrono::milliseconds limit);

}  // namespace quillow::testing
