// Windows Sockets 2 behind socket.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <memory>

#include "platform/resolved_addresses.h"
#include "platform/socket.h"

namespace quillow {
namespace {

SOCKET as_socket(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

// send and recv take an int length; a larger request simply goes out in
// several calls, which the callers' loops already make.
int clamp_length(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

// Linux ends a connect that waits past the socket's send time-out; Winsock
// would wait its own (some 21 s per address), so the same bound is kept here:
// a non-blocking connect awaited with select for that long.
bool connect_within_send_bound(SOCKET handle, const sockaddr* target, int target_size) {
  // Stays 0 if the option cannot be read, and the connect then runs as a plain blocking one.
  DWORD limit_ms = 0;
  int limit_size = sizeof limit_ms;
  ::getsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<char*>(&limit_ms), &limit_size);
  if (limit_ms == 0) return ::connect(handle, target, target_size) != SOCKET_ERROR;

  u_long non_blocking = 1;
  if (::ioctlsocket(handle, FIONBIO, &non_blocking) != 0) return false;
  bool connected = ::connect(handle, target, target_size) != SOCKET_ERROR;
  // WSAEWOULDBLOCK is the usual answer here: the connect is under way. Another error is final and
  // skips the wait.
  int error = connected ? 0 : ::WSAGetLastError();
  if (!connected && error == WSAEWOULDBLOCK) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    // Winsock's select reports a completed connect through the write set and a failed one through
    // the except set, so both are watched.
    FD_SET(handle, &writable);
    FD_SET(handle, &failed);
    timeval wait{static_cast<long>(limit_ms / 1000), static_cast<long>(limit_ms % 1000 * 1000)};
    const int ready = ::select(0, nullptr, &writable, &failed, &wait);
    // Nothing happened within the bound; this code makes last_socket_failure answer "Connection
    // timed out".
    if (ready == 0) {
      error = WSAETIMEDOUT;
    } else if (ready < 0) {
      error = ::WSAGetLastError();
    } else if (FD_ISSET(handle, &failed)) {
      // A connect that fails in the background leaves its reason in the socket's SO_ERROR, so it
      // is fetched from there.
      int size = sizeof error;
      ::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
    } else {
      connected = true;
    }
  }
  // Back to blocking whatever the outcome of the connect, because the later sends and receives are
  // meant to wait.
  u_long blocking = 0;
  ::ioctlsocket(handle, FIONBIO, &blocking);
  // Set last, since the calls above may have replaced the thread's error code, which
  // last_socket_failure reads.
  if (!connected) ::WSASetLastError(error);
  return connected;
}

}  // namespace

void Socket::close_handle(std::intptr_t handle) { ::closesocket(as_socket(handle)); }

// Must succeed before the other socket calls here are made; each success is to be matched by one
// stop_socket_layer, as Winsock counts the starts.
bool start_socket_layer() {
  WSADATA details;
  return ::WSAStartup(MAKEWORD(2, 2), &details) == 0;
}

void stop_socket_layer() { ::WSACleanup(); }

Socket open_tcp_socket() {
  const SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // INVALID_SOCKET is ~0, the same bits as the owner's "no handle" value.
  return handle == INVALID_SOCKET ? Socket() : Socket::adopt(static_cast<std::intptr_t>(handle));
}

// connect_within_send_bound reads the send limit back from the socket, so this has to run before a
// connect that is to be bounded. A limit beyond MAXDWORD is capped, where a bare cast would wrap
// it to a much shorter one. Zero means no bound, both to Winsock and to that connect.
bool limit_send_receive_wait(Socket& socket, std::chrono::milliseconds limit) {
  // Winsock takes a DWORD of milliseconds here, not a timeval.
  const DWORD milliseconds = limit.count() > static_cast<long long>(MAXDWORD)
                                 ? MAXDWORD
                                 : static_cast<DWORD>(limit.count());
  const char* value = reinterpret_cast<const char*>(&milliseconds);
  const SOCKET handle = as_socket(socket.handle());
  return ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, value, sizeof milliseconds) == 0 &&
         ::setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, value, sizeof milliseconds) == 0;
}

bool connect_ipv4(Socket& socket, const std::string& address, std::uint16_t port) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = ::htons(port);
  target.sin_addr.s_addr = ::inet_addr(address.c_str());
  return connect_within_send_bound(as_socket(socket.handle()),
                                   reinterpret_cast<const sockaddr*>(&target), sizeof target);
}

bool resolve_tcp_addresses(const std::string& host, std::uint16_t port,
                           std::vector<ResolvedAddress>& addresses, std::string& failure) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  // The port goes in as decimal text and comes back inside each socket address, in network byte
  // order, ready for connect.
  const int result = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (result != 0) {
    // Both codes mean the lookup gave no address: the name is unknown, or it exists without an
    // address record. Other causes are reported by number.
    failure = result == WSAHOST_NOT_FOUND || result == WSANO_DATA
                  ? "no such host"
                  : "name lookup failed (" + std::to_string(result) + ")";
    return false;
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, ::freeaddrinfo);
  addresses = resolved_addresses(found, [](const addrinfo& entry) {
    char text[NI_MAXHOST] = "";
    ::getnameinfo(entry.ai_addr, static_cast<socklen_t>(entry.ai_addrlen), text, sizeof text,
                  nullptr, 0, NI_NUMERICHOST);
    return std::string(text);
  });
  if (addresses.empty()) failure = "no such host";
  return !addresses.empty();
}

Socket open_tcp_socket(const ResolvedAddress& address) {
  const SOCKET handle = ::socket(address.family, SOCK_STREAM, IPPROTO_TCP);
  return handle == INVALID_SOCKET ? Socket() : Socket::adopt(static_cast<std::intptr_t>(handle));
}

bool connect_resolved(Socket& socket, const ResolvedAddress& address) {
  return connect_within_send_bound(as_socket(socket.handle()),
                                   reinterpret_cast<const sockaddr*>(address.socket_address.data()),
                                   static_cast<int>(address.socket_address.size()));
}

// Reads the thread's last Winsock error, so call it before closing the socket or making another
// call that could replace it.
std::string last_socket_failure() {
  // The texts POSIX gives for the same causes, so messages read alike.
  switch (const int code = ::WSAGetLastError()) {
    case WSAECONNREFUSED:
      return "Connection refused";
    case WSAETIMEDOUT:
      return "Connection timed out";
    case WSAENETUNREACH:
      return "Network is unreachable";
    case WSAEHOSTUNREACH:
      return "No route to host";
    case WSAEADDRNOTAVAIL:
      return "Cannot assign requested address";
    case WSAEAFNOSUPPORT:
      return "Address family not supported by protocol";
    default:
      return "socket error " + std::to_string(code);
  }
}

// Returns what one send took, or SOCKET_ERROR, which is -1. A `size` above INT_MAX, 2147483647, is
// cut to that, so the caller must advance by the result and call again for the rest.
long send_some(Socket& socket, const char* data, std::size_t size) {
  return ::send(as_socket(socket.handle()), data, clamp_length(size), 0);
}

long receive_some(Socket& socket, char* into, std::size_t capacity) {
  return ::recv(as_socket(socket.handle()), into, clamp_length(capacity), 0);
}

long receive_some_into_two(Socket& socket, char* first, std::size_t first_size, char* second,
                           std::size_t second_size) {
  // WSABUF lengths are ULONG: clamped like recv's, the callers' loops take the rest.
  WSABUF parts[2] = {{static_cast<ULONG>(clamp_length(first_size)), first},
                     {static_cast<ULONG>(clamp_length(second_size)), second}};
  DWORD received = 0;
  DWORD flags = 0;
  // With no overlapped structure or completion routine this is an ordinary blocking receive, and
  // `received` holds the total over both parts. A peer's close counts as success with 0 bytes,
  // which gives the same 0 as receive_some.
  if (::WSARecv(as_socket(socket.handle()), parts, 2, &received, &flags, nullptr, nullptr) != 0)
    return -1;
  return static_cast<long>(received);
}

// The bytes stay queued, so a second peek sees the same ones again, and a receive is needed to
// move past them.
long peek_some(Socket& socket, char* into, std::size_t capacity) {
  return ::recv(as_socket(socket.handle()), into, clamp_length(capacity), MSG_PEEK);
}

}  // namespace quillow
