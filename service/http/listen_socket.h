// The service's listening TCP sockets: either those systemd passes under
// socket activation (LISTEN_FDS), or those bound here to the configured
// address. Move-only; closes its descriptor on destruction. A passed socket
// stays open in systemd after ours is closed, so connections that arrive
// between two processes wait in its backlog for the next one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The sockets systemd passed to this process, if any (a socket unit may
// listen on several addresses). True with `sockets` empty when none was
// passed; false with a sentence in `error` when a passed descriptor is not a
// listening TCP socket.
[[nodiscard]] bool take_passed_sockets(std::vector<ListenSocket>& sockets, std::string& error);

// Binds and listens on `host` (an IPv4 literal, an IPv6 literal in brackets
// or a host name: every address it has, "localhost" both 127.0.0.1 and ::1)
// at `port`; port 0 picks one free port for all of them. False with a
// sentence in `error` and the errno of the failed call in `bind_errno`.
[[nodiscard]] bool bind_listen_sockets(const std::string& host, std::uint16_t port,
                                       std::vector<ListenSocket>& sockets, std::string& error,
                                       int& bind_errno);

// The first of those, for a listener that needs only one.
[[nodiscard]] bool bind_listen_socket(const std::string& host, std::uint16_t port,
                                      ListenSocket& socket, std::string& error, int& bind_errno);

}  // namespace quillow::service
