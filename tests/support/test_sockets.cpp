#include "support/test_sockets.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quillow::testing {
namespace {

constexpr int kTinySendBuffer = 4096;

timeval to_timeval(std::chrono::milliseconds limit) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(limit.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  return value;
}

void set_option(Socket& socket, int name, const void* value, socklen_t size) {
  if (::setsockopt(static_cast<int>(socket.handle()), SOL_SOCKET, name, value, size) != 0) {
    throw std::runtime_error(std::string("setsockopt: ") + std::strerror(errno));
  }
}

}  // namespace

ConnectedPair make_connected_pair() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
  }
  return {Socket::adopt(ends[0]), Socket::adopt(ends[1])};
}

void limit_receive_wait(Socket& socket, std::chrono::milliseconds limit) {
  const timeval value = to_timeval(limit);
  set_option(socket, SO_RCVTIMEO, &value, sizeof value);
}

void split_large_sends(Socket& socket, std::chrono::milliseconds limit) {
  const timeval value = to_timeval(limit);
  set_option(socket, SO_SNDBUF, &kTinySendBuffer, sizeof kTinySendBuffer);
  set_option(socket, SO_SNDTIMEO, &value, sizeof value);
}

}  // namespace quillow::testing
