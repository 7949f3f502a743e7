/*
 * Fills a caller's vector with listening TCP sockets, either adopted from systemd or resolved,
 * bound and set listening here. Both ways gather the sockets in a local vector first and move it
 * out only once the whole set has passed, so after a false the caller's vector is empty and the
 * sockets gathered so far are closed by their owners. bind_listen_socket runs the whole of
 * bind_listen_sockets and keeps the first result. Address and port are asked of the kernel on each
 * call, not remembered, which is how a port the kernel chose becomes known.
 */
#include "service/http/listen_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace quillow::service {
namespace {

constexpr int kBacklog = 512;

}  // namespace

std::uint16_t ListenSocket::port() const {
  // Large enough for either family; ss_family then tells which layout the kernel filled in. The
  // port comes in network byte order, and 0 means the call failed.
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
    // Brackets keep the address's own colons apart from the one before a port, as in [::1]:8080.
    return "[" + std::string(text) + "]";
  }
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&bound)->sin_addr, text, sizeof text);
  return text;
}

bool take_passed_sockets(std::vector<ListenSocket>& sockets, std::string& error) {
  sockets.clear();
  // Unsets LISTEN_FDS and LISTEN_PID: nothing this process starts may take
  // the sockets for its own.
  const int count = sd_listen_fds(1);
  if (count == 0) return true;
  if (count < 0) {
    error = "cannot read the sockets systemd passed: " + std::string(std::strerror(-count));
    return false;
  }
  std::vector<ListenSocket> passed;
  for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + count; ++fd)
    passed.emplace_back(fd);  // owned from here, so a refusal closes them all
  for (const ListenSocket& socket : passed) {
    // Any address family, listening required, and port 0 for no particular port. Zero is a plain
    // no and a negative value an error; either one refuses the whole set.
    if (sd_is_socket_inet(socket.descriptor(), AF_UNSPEC, SOCK_STREAM, 1, 0) <= 0) {
      error = "a socket systemd passed is not a listening TCP socket";
      return false;
    }
  }
  sockets = std::move(passed);
  return true;
}

namespace {

// "[::1]" -> "::1": getaddrinfo takes the address without its brackets.
std::string bare_host(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

void set_port(sockaddr_storage& address, std::uint16_t port) {
  if (address.ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(port);
  }
}

struct AddressListDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

}  // namespace

bool bind_listen_sockets(const std::string& host, std::uint16_t port,
                         std::vector<ListenSocket>& sockets, std::string& error, int& bind_errno) {
  bind_errno = 0;
  sockets.clear();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string name = bare_host(host);
  if (int failed = ::getaddrinfo(name.c_str(), nullptr, &hints, &found); failed != 0) {
    error = "cannot listen on " + host + ": " + ::gai_strerror(failed);
    return false;
  }
  const std::unique_ptr<addrinfo, AddressListDeleter> list(found);
  std::vector<sockaddr_storage> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    // Zeroed first, because the comparison below covers the whole storage: leftover bytes past the
    // copied address would make equal addresses differ.
    sockaddr_storage address{};
    std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
    // A name may resolve to the same address twice; a second bind to that address and port would
    // fail with EADDRINUSE.
    bool seen = false;
    for (const sockaddr_storage& other : addresses)
      seen = seen || std::memcmp(&other, &address, sizeof address) == 0;
    if (!seen) addresses.push_back(address);
  }
  std::vector<ListenSocket> bound;
  for (sockaddr_storage& address : addresses) {
    // With port 0 the first socket picks the port and the others share it.
    set_port(address, bound.empty() ? port : bound.front().port());
    ListenSocket listener(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int on = 1;
    // Several addresses: an IPv6 socket keeps to IPv6, so [::] and 0.0.0.0
    // can both be bound.
    const bool v6_only = address.ss_family == AF_INET6 && addresses.size() > 1;
    const socklen_t length =
        address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (!listener.is_open() ||
        ::setsockopt(listener.descriptor(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        (v6_only &&
         ::setsockopt(listener.descriptor(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) ||
        ::bind(listener.descriptor(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener.descriptor(), kBacklog) != 0) {
      // Saved at once, since building the message below may overwrite errno.
      const int failed = errno;
      // A name's address this machine cannot have (IPv6 turned off) is
      // skipped while another one serves.
      if (addresses.size() > 1 && (failed == EADDRNOTAVAIL || failed == EAFNOSUPPORT)) continue;
      bind_errno = failed;
      error = "cannot listen on " + host + ":" + std::to_string(port) + ": " +
              std::strerror(bind_errno);
      return false;
    }
    bound.push_back(std::move(listener));
  }
  // Every address was skipped, or none was IPv4 or IPv6. bind_errno stays 0 here, as it does when
  // the name cannot be resolved.
  if (bound.empty()) {
    error = "cannot listen on " + host + ": no address it has can be bound here";
    return false;
  }
  sockets = std::move(bound);
  return true;
}

bool bind_listen_socket(const std::string& host, std::uint16_t port, ListenSocket& socket,
                        std::string& error, int& bind_errno) {
  std::vector<ListenSocket> sockets;
  if (!bind_listen_sockets(host, port, sockets, error, bind_errno)) return false;
  // Success means at least one socket, so front() exists; the others close when the vector goes
  // out of scope.
  socket = std::move(sockets.front());
  return true;
}

}  // namespace quillow::service
