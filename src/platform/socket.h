// Blocking TCP for one request/response exchange: a move-only owner of one
// socket, and the few calls the transport makes on it. OS headers stay in the
// implementation files (socket_posix.cpp, socket_win32.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillow {

class Socket {
 public:
  Socket() = default;
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  bool is_open() const { return handle_value != kNoHandle; }
  // Closes the socket now; a closed Socket may be closed again.
  void close();

  // The OS handle (fd or SOCKET); only the platform files look inside.
  std::intptr_t handle() const { return handle_value; }
  static Socket adopt(std::intptr_t handle);

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  static void close_handle(std::intptr_t handle);  // the OS's close, per platform
  std::intptr_t handle_value = kNoHandle;
};

// WSAStartup 2.2 on Windows; nothing to start on POSIX.
[[nodiscard]] bool start_socket_layer();
void stop_socket_layer();

// socket(AF_INET, SOCK_STREAM, IPPROTO_TCP); !is_open() on failure.
[[nodiscard]] Socket open_tcp_socket();
// Bounds each later send and recv on `socket` (SO_SNDTIMEO, SO_RCVTIMEO): a
// call that waits longer than `limit` gives an error result. Zero means no
// bound. The send bound also ends a connect that waits longer (Linux does so
// itself; the Windows side waits for the connect with select).
[[nodiscard]] bool limit_send_receive_wait(Socket& socket, std::chrono::milliseconds limit);
// connect to an IPv4 address given as text with inet_addr's rules (no name
// lookup) and a port in host byte order.
[[nodiscard]] bool connect_ipv4(Socket& socket, const std::string& address, std::uint16_t port);

// One address that a host name or IPv6 literal was looked up to.
struct ResolvedAddress {
  int family = 0;                    // the OS's address family
  std::vector<char> socket_address;  // the OS's socket address, port included
  std::string text;                  // numeric form, for messages
};
// getaddrinfo for TCP over IPv4 and IPv6: every address of `host` in the
// order the resolver gives them. False with `failure` ("no such host", or
// the resolver's reason) when there is none.
[[nodiscard]] bool resolve_tcp_addresses(const std::string& host, std::uint16_t port,
                                         std::vector<ResolvedAddress>& addresses,
                                         std::string& failure);
// socket(family, SOCK_STREAM, IPPROTO_TCP) for one resolved address.
[[nodiscard]] Socket open_tcp_socket(const ResolvedAddress& address);
[[nodiscard]] bool connect_resolved(Socket& socket, const ResolvedAddress& address);
// Why the last socket call of this thread failed, in words ("Connection
// refused"); a connect that ran into the send bound reads as timed out.
std::string last_socket_failure();

// One send or recv call. Result: bytes moved, 0 when the peer closed (recv),
// negative on error. Writing to a peer that has gone away is an error result,
// never a signal that ends the process. A blocking send on Windows takes all
// of `size` (up to INT_MAX) or fails; on POSIX it may take part of it.
long send_some(Socket& socket, const char* data, std::size_t size);
long receive_some(Socket& socket, char* into, std::size_t capacity);
// One receive that fills `first` (its `first_size` bytes) and then up to
// `second_size` bytes of `second`, in arrival order: a response's last head
// bytes and its body in one call. It may stop short anywhere, as recv may.
// Results as for receive_some: the bytes landed in both together.
long receive_some_into_two(Socket& socket, char* first, std::size_t first_size, char* second,
                           std::size_t second_size);
// recv with MSG_PEEK: copies up to `capacity` of the bytes that have arrived,
// waiting (within the receive bound) for at least one, and leaves them all in
// the socket for the next receive. Results as for receive_some.
long peek_some(Socket& socket, char* into, std::size_t capacity);

}  // namespace quillow
