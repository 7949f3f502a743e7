/*
 * Makes connected stream pairs and sets the options that bound blocking calls on them. Either pair
 * comes back ready for use from a single thread, and limit_receive_wait() or split_large_sends()
 * can then be applied to one of its ends. A system call that fails ends in an exception carrying
 * the errno text.
 */
#include "support/test_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quillow::testing {
namespace {

constexpr int kTinyBuffer = 4096;

std::runtime_error system_failure(const char* step) {
  return std::runtime_error(std::string(step) + ": " + std::strerror(errno));
}

// Splits milliseconds into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs. A limit of
// zero means no time-out at all to the socket options that take this value.
timeval to_timeval(std::chrono::milliseconds limit) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(limit.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  return value;
}

void set_option(Socket& socket, int name, const void* value, socklen_t size) {
  if (::setsockopt(static_cast<int>(socket.handle()), SOL_SOCKET, name, value, size) != 0) {
    throw system_failure("setsockopt");
  }
}

}  // namespace

ConnectedPair make_connected_pair() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw system_failure("socketpair");
  }
  return {Socket::adopt(ends[0]), Socket::adopt(ends[1])};
}

ConnectedPair make_slow_draining_tcp_pair() {
  Socket listener = Socket::adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.is_open()) throw system_failure("socket");
  // Set before listen so the accepted end inherits it and the window is small from the start.
  set_option(listener, SO_RCVBUF, &kTinyBuffer, sizeof kTinyBuffer);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // The port stays 0, so bind() picks a free one; getsockname() then writes it back into the
  // address, which connect() below uses.
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t local_size = sizeof local;
  const int listen_fd = static_cast<int>(listener.handle());
  if (::bind(listen_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(listen_fd, 1) != 0 ||
      ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
    throw system_failure("listen");
  }
  Socket client = Socket::adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // connect() returns before accept4() runs, because the kernel completes the handshake for a
  // listening socket and queues the connection.
  if (!client.is_open() ||
      ::connect(static_cast<int>(client.handle()), reinterpret_cast<const sockaddr*>(&local),
                sizeof local) != 0) {
    throw system_failure("connect");
  }
  Socket peer = Socket::adopt(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
  if (!peer.is_open()) throw system_failure("accept");
  return {std::move(client), std::move(peer)};
}

void limit_receive_wait(Socket& socket, std::chrono::milliseconds limit) {
  const timeval value = to_timeval(limit);
  set_option(socket, SO_RCVTIMEO, &value, sizeof value);
}

void split_large_sends(Socket& socket, std::chrono::milliseconds limit) {
  const timeval value = to_timeval(limit);
  // The small buffer makes a large send block, and only a send that blocks can run into the
  // time-out set next.
  set_option(socket, SO_SNDBUF, &kTinyBuffer, sizeof kTinyBuffer);
  set_option(socket, SO_SNDTIMEO, &value, sizeof value);
}

}  // namespace quillow::testing
