// The service's listening TCP socket: either the one systemd passes under
// socket activation (LISTEN_FDS), or one bound here to the configured
// address. Move-only; closes its descriptor on destruction. A passed socket
// stays open in systemd after ours is closed, so connections that arrive
// between two processes wait in its backlog for the next one.
#pragma once

#include <cstdint>
#include <string>

#include "service/http/unique_fd.h"

namespace quillow::service {

class ListenSocket {
 public:
  ListenSocket() = default;
  explicit ListenSocket(int descriptor) : fd(descriptor) {}

  bool is_open() const { return fd.is_open(); }
  int descriptor() const { return fd.get(); }
  // Hands the descriptor to a new owner (the HTTP library); -1 when closed.
  int release() { return fd.release(); }
  void close() { fd.reset(); }
  // The bound port, and the address as text ("127.0.0.1", "[::]").
  std::uint16_t port() const;
  std::string address() const;

 private:
  UniqueFd fd;
};

// The socket systemd passed to this process, if any. True with `socket`
// closed when none was passed; false with a sentence in `error` when the
// passed descriptors are not exactly one listening TCP socket.
[[nodiscard]] bool take_passed_socket(ListenSocket& socket, std::string& error);

// Binds and listens on an IPv4 address. False with a sentence in `error` and
// the errno of the failed call in `bind_errno`.
[[nodiscard]] bool bind_listen_socket(const std::string& address, std::uint16_t port,
                                      ListenSocket& socket, std::string& error, int& bind_errno);

}  // namespace quillow::service
