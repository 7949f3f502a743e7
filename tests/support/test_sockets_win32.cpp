// Windows side of the test socket tools, on Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "support/test_sockets.h"

namespace quillow::testing {
namespace {

constexpr int kTinyBuffer = 4096;

// The tests' main is GoogleTest's, so the fixtures start Winsock for the
// whole process; every test that touches a socket links this file.
[[maybe_unused]] const bool socket_layer_started = start_socket_layer();

std::runtime_error system_failure(const std::string& step) {
  return std::runtime_error(step + ": Winsock error " + std::to_string(::WSAGetLastError()));
}

SOCKET handle_of(const Socket& socket) { return static_cast<SOCKET>(socket.handle()); }

Socket adopt(SOCKET handle) {
  return handle == INVALID_SOCKET ? Socket() : Socket::adopt(static_cast<std::intptr_t>(handle));
}

void set_option(Socket& socket, int level, int name, const void* value, int size) {
  if (::setsockopt(handle_of(socket), level, name, static_cast<const char*>(value), size) != 0) {
    throw system_failure("setsockopt");
  }
}

void set_timeout(Socket& socket, int name, std::chrono::milliseconds limit) {
  const DWORD milliseconds =
      static_cast<DWORD>(limit.count());  // Winsock takes a DWORD, not a timeval
  set_option(socket, SOL_SOCKET, name, &milliseconds, sizeof milliseconds);
}

bool wait_for(const Socket& socket, bool for_writing, std::chrono::milliseconds limit) {
  fd_set watched;
  FD_ZERO(&watched);
  FD_SET(handle_of(socket), &watched);
  timeval wait{};
  wait.tv_sec = static_cast<long>(limit.count() / 1000);
  wait.tv_usec = static_cast<long>((limit.count() % 1000) * 1000);
  // The first argument is ignored by Winsock.
  const int ready = for_writing ? ::select(0, nullptr, &watched, nullptr, &wait)
                                : ::select(0, &watched, nullptr, nullptr, &wait);
  return ready > 0;
}

// A loopback connection; `receive_buffer` (when not 0) is set on the
// listener, so the accepted end has it from the first segment on.
ConnectedPair make_tcp_pair(int receive_buffer) {
  Socket listener = adopt(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!listener.is_open()) throw system_failure("socket");
  if (receive_buffer != 0) {
    set_option(listener, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int local_size = sizeof local;
  if (::bind(handle_of(listener), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(handle_of(listener), 1) != 0 ||
      ::getsockname(handle_of(listener), reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
    throw system_failure("listen");
  }
  Socket client = adopt(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!client.is_open() ||
      ::connect(handle_of(client), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    throw system_failure("connect");
  }
  Socket peer = adopt(::accept(handle_of(listener), nullptr, nullptr));
  if (!peer.is_open()) throw system_failure("accept");
  return {std::move(client), std::move(peer)};
}

}  // namespace

ConnectedPair make_connected_pair() {
  ConnectedPair pair = make_tcp_pair(0);
  // Windows has no socketpair. A peer end that lingers for 0 s resets the
  // connection when it closes, so a later write fails as on a closed AF_UNIX pair.
  const linger abortive{1, 0};
  set_option(pair.peer_end, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  return pair;
}

ConnectedPair make_slow_draining_tcp_pair() { return make_tcp_pair(kTinyBuffer); }

void limit_receive_wait(Socket& socket, std::chrono::milliseconds limit) {
  set_timeout(socket, SO_RCVTIMEO, limit);
}

void split_large_sends(Socket& socket, std::chrono::milliseconds limit) {
  set_option(socket, SOL_SOCKET, SO_SNDBUF, &kTinyBuffer, sizeof kTinyBuffer);
  set_timeout(socket, SO_SNDTIMEO, limit);
}

Socket listen_tcp(const std::string& address, std::uint16_t port) {
  Socket listener = adopt(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!listener.is_open()) throw system_failure("socket");
  // No SO_REUSEADDR: on Windows it would let a second listener take the port.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
      ::bind(handle_of(listener), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(handle_of(listener), 16) != 0) {
    throw system_failure("listen on " + address + ":" + std::to_string(port));
  }
  return listener;
}

bool bind_local_address(Socket& socket, const std::string& address) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  return ::inet_pton(AF_INET, address.c_str(), &local.sin_addr) == 1 &&
         ::bind(handle_of(socket), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

std::uint16_t local_port(const Socket& socket) {
  sockaddr_in local{};
  int local_size = sizeof local;
  if (::getsockname(handle_of(socket), reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
    throw system_failure("getsockname");
  }
  return ntohs(local.sin_port);
}

bool wait_readable(const Socket& socket, std::chrono::milliseconds limit) {
  return wait_for(socket, false, limit);
}

bool wait_writable(const Socket& socket, std::chrono::milliseconds limit) {
  return wait_for(socket, true, limit);
}

Socket accept_connection(const Socket& listener) {
  return adopt(::accept(handle_of(listener), nullptr, nullptr));
}

long send_without_waiting(Socket& socket, const char* data, std::size_t size) {
  // Winsock has no MSG_DONTWAIT: the socket is non-blocking for this one call.
  u_long non_blocking = 1;
  ::ioctlsocket(handle_of(socket), FIONBIO, &non_blocking);
  const int length = size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
  const int sent = ::send(handle_of(socket), data, length, 0);
  const int error = sent == SOCKET_ERROR ? ::WSAGetLastError() : 0;
  u_long blocking = 0;
  ::ioctlsocket(handle_of(socket), FIONBIO, &blocking);
  if (sent == SOCKET_ERROR) return error == WSAEWOULDBLOCK ? 0 : -1;
  return sent > 0 ? sent : -1;
}

void send_small_writes_at_once(Socket& socket) {
  const BOOL enable = TRUE;
  ::setsockopt(handle_of(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&enable),
               sizeof enable);
}

void finish_sending(Socket& socket) { ::shutdown(handle_of(socket), SD_SEND); }

}  // namespace quillow::testing
