#include "service/http/listen_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quillow::service {
namespace {

constexpr int kBacklog = 512;

}  // namespace

std::uint16_t ListenSocket::port() const {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
  if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

std::string ListenSocket::address() const {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  char text[INET6_ADDRSTRLEN] = "";
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) return "?";
  if (bound.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&bound)->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]";
  }
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&bound)->sin_addr, text, sizeof text);
  return text;
}

bool take_passed_socket(ListenSocket& socket, std::string& error) {
  // Unsets LISTEN_FDS and LISTEN_PID: nothing this process starts may take
  // the socket for its own.
  const int count = sd_listen_fds(1);
  if (count == 0) return true;
  if (count < 0) {
    error = "cannot read the sockets systemd passed: " + std::string(std::strerror(-count));
    return false;
  }
  if (count != 1) {
    error = "systemd passed " + std::to_string(count) +
            " sockets; one listening TCP socket is expected";
    for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + count; ++fd) ::close(fd);
    return false;
  }
  ListenSocket passed(SD_LISTEN_FDS_START);
  if (sd_is_socket_inet(passed.descriptor(), AF_UNSPEC, SOCK_STREAM, 1, 0) <= 0) {
    error = "the socket systemd passed is not a listening TCP socket";
    return false;
  }
  socket = std::move(passed);
  return true;
}

bool bind_listen_socket(const std::string& address, std::uint16_t port, ListenSocket& socket,
                        std::string& error, int& bind_errno) {
  bind_errno = 0;
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1) {
    error = "not an IPv4 address: " + address;
    return false;
  }
  ListenSocket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int reuse = 1;
  if (!listener.is_open() ||
      ::setsockopt(listener.descriptor(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
      ::bind(listener.descriptor(), reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
      ::listen(listener.descriptor(), kBacklog) != 0) {
    bind_errno = errno;
    error = "cannot listen on " + address + ":" + std::to_string(port) + ": " +
            std::strerror(bind_errno);
    return false;
  }
  socket = std::move(listener);
  return true;
}

}  // namespace quillow::service
