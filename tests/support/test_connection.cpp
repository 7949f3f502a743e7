/*
 * Connects in the constructor and then sends or receives over that one socket, waiting for
 * readiness before each transfer. A connection that could not be made leaves the socket closed
 * rather than throwing, so a test asks connected() first. The limit applies to each wait, not to a
 * whole call.
 */
#include "support/test_connection.h"

#include <vector>

#include "support/test_sockets.h"

namespace quillow::testing {

TestConnection::TestConnection(std::uint16_t port, std::chrono::milliseconds limit,
                               const std::string& from_address, const std::string& to_address)
    : wait_limit(limit) {
  // A colon marks an IPv6 literal; this path does not use from_address.
  if (to_address.find(':') != std::string::npos) {
    std::vector<ResolvedAddress> addresses;
    std::string failure;
    if (!resolve_tcp_addresses(to_address, port, addresses, failure)) return;
    socket = open_tcp_socket(addresses.front());
    if (socket.is_open() && !connect_resolved(socket, addresses.front())) socket.close();
    return;
  }
  socket = open_tcp_socket();
  if (!socket.is_open()) return;
  if (!from_address.empty() && !bind_local_address(socket, from_address)) socket.close();
  if (socket.is_open() && !connect_ipv4(socket, to_address, port)) socket.close();
}

bool TestConnection::send_text(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (!wait_writable(socket, wait_limit)) return false;
    // A result of 0 means no room after all: nothing is counted and the loop waits again.
    const long moved = send_without_waiting(socket, bytes.data() + sent, bytes.size() - sent);
    if (moved < 0) return false;
    sent += static_cast<std::size_t>(moved);
  }
  return true;
}

std::optional<char> TestConnection::receive_byte() {
  char byte = 0;
  if (!wait_readable(socket, wait_limit) || receive_some(socket, &byte, 1) != 1)
    return std::nullopt;
  return byte;
}

std::string TestConnection::receive_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t received = 0;
  while (received < count && wait_readable(socket, wait_limit)) {
    const long moved = receive_some(socket, bytes.data() + received, count - received);
    if (moved <= 0) break;
    received += static_cast<std::size_t>(moved);
  }
  // Cuts off the zero bytes that were never overwritten.
  bytes.resize(received);
  return bytes;
}

bool TestConnection::closed_by_peer() {
  char byte = 0;
  // The wait comes first, so a time-out gives false; a byte that does arrive is consumed.
  return wait_readable(socket, wait_limit) && receive_some(socket, &byte, 1) <= 0;
}

}  // namespace quillow::testing
