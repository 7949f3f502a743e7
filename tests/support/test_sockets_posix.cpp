// POSIX side of the test socket tools.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support/test_sockets.h"

namespace quillow::testing {
namespace {

// Requested size of the shrunken socket buffers, in bytes; Linux doubles the value it is given, so
// the real buffer is larger.
constexpr int kTinyBuffer = 4096;

// Reads errno, so call it straight after the failing call, before another one can overwrite it.
std::runtime_error system_failure(const std::string& step) {
  return std::runtime_error(step + ": " + std::strerror(errno));
}

int fd_of(const Socket& socket) { return static_cast<int>(socket.handle()); }

// False on a time-out and also when poll() fails, for instance when a signal interrupts it. A
// hang-up or socket error counts as ready even though it is not asked for, so the caller's next
// transfer finds out about it. A negative limit would wait without end.
bool wait_for(const Socket& socket, short events, std::chrono::milliseconds limit) {
  pollfd entry{fd_of(socket), events, 0};
  return ::poll(&entry, 1, static_cast<int>(limit.count())) > 0;
}

// The remainder below one second is scaled to microseconds: 2250 ms gives 2 s and 250000 µs.
timeval to_timeval(std::chrono::milliseconds limit) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(limit.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  return value;
}

// Works at the SOL_SOCKET level only; the IPv6 and TCP options further down are therefore set
// directly.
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

// The listener exists only to produce the pair: it takes a free loopback port, accepts the one
// client and is not returned. The receive limit is on the peer's end; the client's own send buffer
// keeps its default size unless split_large_sends() shrinks it.
ConnectedPair make_slow_draining_tcp_pair() {
  Socket listener = Socket::adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.is_open()) throw system_failure("socket");
  // Set before listen so the accepted end inherits it and the window is small from the start.
  set_option(listener, SO_RCVBUF, &kTinyBuffer, sizeof kTinyBuffer);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t local_size = sizeof local;
  const int listen_fd = static_cast<int>(listener.handle());
  if (::bind(listen_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(listen_fd, 1) != 0 ||
      ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
    throw system_failure("listen");
  }
  // The client connects on the same thread that accepts afterwards; the listen queue holds the
  // finished connection in between.
  Socket client = Socket::adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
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
  // One limit serves every later blocking send on this socket, since the option stays set.
  const timeval value = to_timeval(limit);
  set_option(socket, SO_SNDBUF, &kTinyBuffer, sizeof kTinyBuffer);
  set_option(socket, SO_SNDTIMEO, &value, sizeof value);
}

Socket listen_tcp(const std::string& address, std::uint16_t port) {
  const bool ipv6 = address.find(':') != std::string::npos;
  Socket listener =
      Socket::adopt(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!listener.is_open()) throw system_failure("socket");
  // A fixed port (80 in the end-to-end tests) is bound again by the next
  // test while the last one's connections linger in TIME_WAIT.
  const int enable = 1;
  ::setsockopt(fd_of(listener), SOL_SOCKET, SO_REUSEADDR, &enable, sizeof enable);
  // Large enough for either family and zeroed, so the fields not set below stay 0.
  sockaddr_storage local{};
  socklen_t local_size = 0;
  bool parsed = false;
  if (ipv6) {
    // Only IPv6: an IPv4 listener may share the port.
    ::setsockopt(fd_of(listener), IPPROTO_IPV6, IPV6_V6ONLY, &enable, sizeof enable);
    auto& local6 = reinterpret_cast<sockaddr_in6&>(local);
    local6.sin6_family = AF_INET6;
    local6.sin6_port = htons(port);
    parsed = ::inet_pton(AF_INET6, address.c_str(), &local6.sin6_addr) == 1;
    // bind() is given the size of the family's own structure, not that of the whole storage.
    local_size = sizeof local6;
  } else {
    auto& local4 = reinterpret_cast<sockaddr_in&>(local);
    local4.sin_family = AF_INET;
    local4.sin_port = htons(port);
    parsed = ::inet_pton(AF_INET, address.c_str(), &local4.sin_addr) == 1;
    local_size = sizeof local4;
  }
  // The checks run in order, so an address that does not parse is never bound. Up to about 16
  // connections can wait to be accepted.
  if (!parsed ||
      ::bind(fd_of(listener), reinterpret_cast<const sockaddr*>(&local), local_size) != 0 ||
      ::listen(fd_of(listener), 16) != 0) {
    throw system_failure("listen on " + address + ":" + std::to_string(port));
  }
  return listener;
}

// Must run before the socket connects. The port stays 0, so the system picks it; an IPv6 text does
// not parse here and gives false.
bool bind_local_address(Socket& socket, const std::string& address) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  return ::inet_pton(AF_INET, address.c_str(), &local.sin_addr) == 1 &&
         ::bind(fd_of(socket), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

// Gives the real port after listen_tcp() was called with port 0, converted from network to host
// byte order.
std::uint16_t local_port(const Socket& socket) {
  sockaddr_storage local{};
  socklen_t local_size = sizeof local;
  if (::getsockname(fd_of(socket), reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
    throw system_failure("getsockname");
  }
  // The port stands at the same place in both families' addresses.
  return ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
}

bool wait_readable(const Socket& socket, std::chrono::milliseconds limit) {
  return wait_for(socket, POLLIN, limit);
}

bool wait_writable(const Socket& socket, std::chrono::milliseconds limit) {
  return wait_for(socket, POLLOUT, limit);
}

Socket accept_connection(const Socket& listener) {
  // The listener is a blocking socket, so this waits until a connection comes; call
  // wait_readable() first to bound the wait.
  const int connection = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return connection < 0 ? Socket() : Socket::adopt(connection);
}

long send_without_waiting(Socket& socket, const char* data, std::size_t size) {
  // MSG_DONTWAIT affects this one call and leaves the socket blocking. MSG_NOSIGNAL turns a write
  // to a closed peer into an error; otherwise SIGPIPE would by default end the test process.
  const ssize_t sent = ::send(fd_of(socket), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  // A full buffer and an interrupted call both mean "try again", which TestConnection::send_text()
  // does after another wait.
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  // A send of zero bytes would also come out as -1, so size must be at least 1; send_text()
  // ensures that by looping only while bytes are left.
  return sent > 0 ? static_cast<long>(sent) : -1;
}

// Without this option the kernel may hold back a small write while earlier data is unacknowledged,
// and join it with the next one.
void send_small_writes_at_once(Socket& socket) {
  const int enable = 1;
  ::setsockopt(fd_of(socket), IPPROTO_TCP, TCP_NODELAY, &enable, sizeof enable);
}

// Receiving still works afterwards, so the peer's remaining bytes can be read.
void finish_sending(Socket& socket) { ::shutdown(fd_of(socket), SHUT_WR); }

}  // namespace quillow::testing
