// POSIX sockets behind socket.h.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/resolved_addresses.h"
#include "platform/socket.h"

namespace quillow {

namespace {

// Both connect functions end here. A false result leaves connect's errno in place, which
// last_socket_failure turns into words.
bool connect_to(Socket& socket, const sockaddr* target, socklen_t target_size) {
  const int fd = static_cast<int>(socket.handle());
  int result;
  do {
    result = ::connect(fd, target, target_size);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

}  // namespace

void Socket::close_handle(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

bool start_socket_layer() { return true; }

void stop_socket_layer() {}

Socket open_tcp_socket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  return fd < 0 ? Socket() : Socket::adopt(fd);
}

// The milliseconds are split into the seconds and microseconds a timeval holds: 2500 becomes 2 s
// and 500000 us. A limit of 0 gives an all-zero timeval, which the system takes as no time-out.
// Set it before connecting if the connect is to be bounded too.
bool limit_send_receive_wait(Socket& socket, std::chrono::milliseconds limit) {
  timeval wait{};
  wait.tv_sec = static_cast<time_t>(limit.count() / 1000);
  wait.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  const int fd = static_cast<int>(socket.handle());
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0 &&
         ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) == 0;
}

bool connect_ipv4(Socket& socket, const std::string& address, std::uint16_t port) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr.s_addr = inet_addr(address.c_str());
  return connect_to(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target);
}

bool resolve_tcp_addresses(const std::string& host, std::uint16_t port,
                           std::vector<ResolvedAddress>& addresses, std::string& failure) {
  addrinfo hints{};
  // AF_UNSPEC asks for IPv4 and IPv6 alike; fixing the socket type and protocol keeps the resolver
  // from listing an address once per socket type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const int result = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (result != 0) {
    failure = result == EAI_NONAME ? "no such host" : ::gai_strerror(result);
    return false;
  }
  // Taken over only after a successful lookup and freed on return; resolved_addresses copies each
  // socket address, so nothing in `addresses` points into the freed list.
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, ::freeaddrinfo);
  addresses = resolved_addresses(found, [](const addrinfo& entry) {
    char text[NI_MAXHOST] = "";
    ::getnameinfo(entry.ai_addr, entry.ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    return std::string(text);
  });
  if (addresses.empty()) failure = "no such host";
  return !addresses.empty();
}

Socket open_tcp_socket(const ResolvedAddress& address) {
  // The family comes from the lookup, so an IPv6 address gets an IPv6 socket; connect_resolved
  // needs an address of that same family.
  const int fd = ::socket(address.family, SOCK_STREAM, IPPROTO_TCP);
  return fd < 0 ? Socket() : Socket::adopt(fd);
}

bool connect_resolved(Socket& socket, const ResolvedAddress& address) {
  return connect_to(socket, reinterpret_cast<const sockaddr*>(address.socket_address.data()),
                    static_cast<socklen_t>(address.socket_address.size()));
}

// Reads errno, so call it straight after the failed call: closing the socket first, for one, may
// replace the value.
std::string last_socket_failure() {
  // A connect bounded by SO_SNDTIMEO gives up with EINPROGRESS.
  return std::strerror(errno == EINPROGRESS ? ETIMEDOUT : errno);
}

long send_some(Socket& socket, const char* data, std::size_t size) {
  ssize_t sent;
  do {
    // MSG_NOSIGNAL: a peer that closed gives EPIPE here instead of SIGPIPE.
    sent = ::send(static_cast<int>(socket.handle()), data, size, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return static_cast<long>(sent);
}

namespace {

// Only a call interrupted before it received anything is repeated; 0, the peer's close, goes back
// to the caller as it is.
long receive_with(Socket& socket, char* into, std::size_t capacity, int flags) {
  ssize_t received;
  do {
    received = ::recv(static_cast<int>(socket.handle()), into, capacity, flags);
  } while (received < 0 && errno == EINTR);
  return static_cast<long>(received);
}

}  // namespace

long receive_some(Socket& socket, char* into, std::size_t capacity) {
  return receive_with(socket, into, capacity, 0);
}

// recvmsg fills the parts in order: with a `first_size` of 100 and 300 bytes received, 100 land in
// `first` and 200 at the start of `second`, and the result is 300.
long receive_some_into_two(Socket& socket, char* first, std::size_t first_size, char* second,
                           std::size_t second_size) {
  iovec parts[2] = {{first, first_size}, {second, second_size}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  ssize_t received;
  do {
    received = ::recvmsg(static_cast<int>(socket.handle()), &message, 0);
  } while (received < 0 && errno == EINTR);
  return static_cast<long>(received);
}

long peek_some(Socket& socket, char* into, std::size_t capacity) {
  return receive_with(socket, into, capacity, MSG_PEEK);
}

}  // namespace quillow
