// A deadline for each request's header block: a client that sends its
// headers a byte at a time, never idle long enough for the idle time-out,
// would otherwise hold its connection slot as long as it likes. A request's
// clock starts at its first byte and stops when its header block is
// complete; a connection that sends nothing is left to the idle time-out. A
// connection past its deadline is shut down; the HTTP library then sees the
// end of the stream and closes it as it would close any other. Thread-safe;
// one thread checks the deadlines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace quillow::service {

class HeaderDeadlines {
 public:
  explicit HeaderDeadlines(std::chrono::milliseconds limit);
  ~HeaderDeadlines();  // stops
  HeaderDeadlines(const HeaderDeadlines&) = delete;
  HeaderDeadlines& operator=(const HeaderDeadlines&) = delete;

  void start();
  void stop();

  // `connection` names a connection until it is closed; `fd` is its socket,
  // which stays open until `closed` has returned.
  void opened(const void* connection, int fd);
  void headers_complete(const void* connection);
  void request_ended(const void* connection);
  void closed(const void* connection);

  // Connections shut down so far for being late.
  std::uint64_t cut_count() const;
  // Shuts down up to `count` keep-alive connections that sit idle after a
  // reply with nothing of a next request received, those idle longest
  // first, so that new clients find a free slot; the library then closes
  // them as any other. How many were shut down.
  std::size_t close_idle(std::size_t count);

 private:
  using SteadyClock = std::chrono::steady_clock;
  struct Watched {
    int fd = -1;
    bool awaiting_headers = true;
    // Bytes the socket had received before the awaited request could begin;
    // the request's first byte is the first one past them.
    std::uint64_t bytes_before = 0;
    bool first_byte_seen = false;
    bool cut = false;
    bool served = false;  // a reply went out: idle between requests, not before the first
    SteadyClock::time_point idle_since;
    SteadyClock::time_point deadline;
  };
  void run();

  const std::chrono::milliseconds limit;
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::unordered_map<const void*, Watched> connections;
  std::uint64_t cuts = 0;
  std::thread checker;
};

}  // namespace quillow::service
