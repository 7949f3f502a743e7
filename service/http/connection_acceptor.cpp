#include "service/http/connection_acceptor.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace quillow::service {
namespace {

// After a failed accept that is not the queue running dry (out of
// descriptors, say), the next try waits this long instead of spinning.
constexpr int kRetryAfterFailureMs = 100;

bool set_non_blocking(int descriptor) {
  const int flags = ::fcntl(descriptor, F_GETFL);
  return flags >= 0 && ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Errors that end one accept but say nothing of the next.
bool passing(int error_number) {
  return error_number == EINTR || error_number == ECONNABORTED || error_number == EPROTO;
}

}  // namespace

ConnectionAcceptor::~ConnectionAcceptor() { stop(); }

bool ConnectionAcceptor::start(std::vector<ListenSocket> sockets, HandOver take_over,
                               Failure on_failure, std::string& error) {
  if (sockets.empty()) return true;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("cannot make a wake-up pipe: ") + std::strerror(errno);
    return false;
  }
  wake_read.reset(wake[0]);
  wake_write.reset(wake[1]);
  for (const ListenSocket& socket : sockets) {
    // Draining the accept queue must not block on a connection that left.
    if (!set_non_blocking(socket.descriptor())) {
      error = std::string("cannot set a listening socket non-blocking: ") + std::strerror(errno);
      return false;
    }
  }
  listeners = std::move(sockets);
  hand_over = std::move(take_over);
  failure = std::move(on_failure);
  try {
    thread = std::thread([this] { accept_until_stopped(); });
  } catch (const std::system_error& problem) {
    error = std::string("cannot start the accepting thread: ") + problem.what();
    listeners.clear();
    return false;
  }
  return true;
}

void ConnectionAcceptor::stop() {
  if (thread.joinable()) {
    const char byte = 0;
    while (::write(wake_write.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    thread.join();
  }
  listeners.clear();
  wake_read.reset();
  wake_write.reset();
}

void ConnectionAcceptor::accept_until_stopped() {
  std::vector<pollfd> watched;
  for (const ListenSocket& socket : listeners) watched.push_back({socket.descriptor(), POLLIN, 0});
  watched.push_back({wake_read.get(), POLLIN, 0});
  pollfd& wake = watched.back();
  for (;;) {
    if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) return;
    if (wake.revents != 0) return;  // stop() wrote the wake-up byte
    // Each socket's queue is drained: under many clients one wake-up takes
    // every connection waiting (the load bench's p99 half that of one
    // accept per wake-up), at one empty accept per wake-up when they are few.
    int failed = 0;
    for (std::size_t i = 0; i + 1 < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      for (;;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int connection = ::accept4(watched[i].fd, reinterpret_cast<sockaddr*>(&address),
                                         &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection >= 0) {
          hand_over(connection, reinterpret_cast<const sockaddr*>(&address), length);
          continue;
        }
        if (passing(errno)) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) failed = errno;
        break;
      }
    }
    // Out of descriptors, say: the queue stays readable, so wait a moment
    // (or for stop) instead of spinning.
    if (failed != 0) {
      failure(failed);
      if (::poll(&wake, 1, kRetryAfterFailureMs) > 0) return;
    }
  }
}

}  // namespace quillow::service
