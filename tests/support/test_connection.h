// A test's own connection to a server on 127.0.0.1, with every wait bounded:
// it sends raw request bytes and reads the reply byte by byte, so a server
// that never answers fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/socket.h"

namespace quillow::testing {

class TestConnection {
 public:
  // From `from_address` when one is given (any 127.0.0.0/8 address works on
  // Linux), else from whatever address the system picks; to 127.0.0.1, or
  // to `to_address` (an IPv4 literal, or an IPv6 one such as "::1", which
  // is reached from whatever address the system picks).
  explicit TestConnection(std::uint16_t port,
                          std::chrono::milliseconds wait_limit = std::chrono::seconds(5),
                          const std::string& from_address = {},
                          const std::string& to_address = "127.0.0.1");

  bool connected() const { return socket.is_open(); }
  // False when the peer stopped taking bytes (closed, reset or the wait ran out).
  bool send_text(const std::string& bytes);
  // One byte, or nothing when the peer closed, reset or the wait ran out.
  std::optional<char> receive_byte();
  // Up to `count` bytes; fewer when the peer closed, reset or the wait ran out.
  std::string receive_bytes(std::size_t count);
  // True when the server closed the connection (end of stream or reset)
  // within the wait; false when a byte arrived or nothing happened.
  bool closed_by_peer();

 private:
  Socket socket;
  std::chrono::milliseconds wait_limit;
};

}  // namespace quillow::testing
