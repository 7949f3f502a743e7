#include "support/test_connection.h"

#include "support/test_sockets.h"

namespace quillow::testing {

TestConnection::TestConnection(std::uint16_t port, std::chrono::milliseconds limit,
                               const std::string& from_address)
    : socket(open_tcp_socket()), wait_limit(limit) {
  if (!socket.is_open()) return;
  if (!from_address.empty() && !bind_local_address(socket, from_address)) socket.close();
  if (socket.is_open() && !connect_ipv4(socket, "127.0.0.1", port)) socket.close();
}

bool TestConnection::send_text(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (!wait_writable(socket, wait_limit)) return false;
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
  bytes.resize(received);
  return bytes;
}

bool TestConnection::closed_by_peer() {
  char byte = 0;
  return wait_readable(socket, wait_limit) && receive_some(socket, &byte, 1) <= 0;
}

}  // namespace quillow::testing
