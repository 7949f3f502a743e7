#include "service/http/header_deadlines.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <vector>

namespace quillow::service {
namespace {

// The library reads a socket as soon as bytes arrive and says nothing about
// them until the header block is complete, so the kernel's count of bytes
// received is what shows that a request has begun. 0 when it cannot be read.
std::uint64_t bytes_received(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
  return info.tcpi_bytes_received;
}

}  // namespace

HeaderDeadlines::HeaderDeadlines(std::chrono::milliseconds header_limit) : limit(header_limit) {}

HeaderDeadlines::~HeaderDeadlines() { stop(); }

void HeaderDeadlines::start() {
  std::lock_guard lock(mutex);
  if (checker.joinable()) return;
  stopping = false;
  checker = std::thread([this] { run(); });
}

void HeaderDeadlines::stop() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  if (checker.joinable()) checker.join();
}

void HeaderDeadlines::opened(const void* connection, int fd) {
  std::lock_guard lock(mutex);
  Watched watched;
  watched.fd = fd;
  connections[connection] = watched;
}

void HeaderDeadlines::headers_complete(const void* connection) {
  std::lock_guard lock(mutex);
  if (auto found = connections.find(connection); found != connections.end())
    found->second.awaiting_headers = false;
}

void HeaderDeadlines::request_ended(const void* connection) {
  std::lock_guard lock(mutex);
  if (auto found = connections.find(connection); found != connections.end()) {
    Watched& watched = found->second;
    // Bytes of the next request that came with this one count as before it:
    // its clock then starts at the next byte, a small allowance.
    watched.bytes_before = bytes_received(watched.fd);
    watched.awaiting_headers = true;
    watched.first_byte_seen = false;
    watched.served = true;
    watched.idle_since = SteadyClock::now();
  }
}

std::size_t HeaderDeadlines::close_idle(std::size_t count) {
  std::lock_guard lock(mutex);
  std::vector<Watched*> idle;
  for (auto& [connection, watched] : connections) {
    if (watched.served && watched.awaiting_headers && !watched.first_byte_seen && !watched.cut &&
        bytes_received(watched.fd) <= watched.bytes_before)
      idle.push_back(&watched);
  }
  count = std::min(count, idle.size());
  std::partial_sort(
      idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(count), idle.end(),
      [](const Watched* a, const Watched* b) { return a->idle_since < b->idle_since; });
  for (std::size_t i = 0; i < count; ++i) {
    // Under the lock: the library has not closed the socket (see closed).
    ::shutdown(idle[i]->fd, SHUT_RDWR);
    idle[i]->cut = true;
  }
  return count;
}

void HeaderDeadlines::closed(const void* connection) {
  // Under the lock: the checker never shuts down a socket that the library
  // has closed (and the system may have given to a new connection).
  std::lock_guard lock(mutex);
  connections.erase(connection);
}

std::uint64_t HeaderDeadlines::cut_count() const {
  std::lock_guard lock(mutex);
  return cuts;
}

void HeaderDeadlines::run() {
  // Checking ten times per limit cuts a late connection within a tenth of
  // the limit past its deadline.
  const auto period = std::clamp<std::chrono::milliseconds>(
      limit / 10, std::chrono::milliseconds(10), std::chrono::milliseconds(250));
  std::unique_lock lock(mutex);
  while (!wake.wait_for(lock, period, [this] { return stopping; })) {
    const auto now = SteadyClock::now();
    for (auto& [connection, watched] : connections) {
      if (!watched.awaiting_headers || watched.cut) continue;
      if (!watched.first_byte_seen) {
        // Seen within one period of its arrival; the deadline counts from here.
        if (bytes_received(watched.fd) <= watched.bytes_before) continue;
        watched.first_byte_seen = true;
        watched.deadline = now + limit;
      } else if (watched.deadline <= now) {
        ::shutdown(watched.fd, SHUT_RDWR);
        watched.cut = true;
        ++cuts;
      }
    }
  }
}

}  // namespace quillow::service
