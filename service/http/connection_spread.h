// Requests in progress and open connections per server thread, so that
// each new connection goes to the thread with the fewest requests under way
// (one that is answering a request, which may take it milliseconds, is
// passed over), and of those to the one holding the fewest connections: a
// burst of one client's connections spreads over every thread, and a new
// client is not placed behind a thread busy with many. A connection may name
// its own thread, taken when it is that free: a client's connections one
// after another then reach the thread that served its last one, which runs
// where it ran, rather than waking another idle thread each time. Other
// ties go round in turn. One thread picks (the acceptor); any thread may
// report the rest.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace quillow::service {

class ConnectionSpread {
 public:
  explicit ConnectionSpread(std::size_t threads);

  std::size_t threads() const { return count; }
  // The thread for the next connection; counted once `opened` says so.
  // `own` is taken when no thread has fewer requests under way and it holds
  // at most one connection more than the fewest (likely its client's last
  // one, whose close it has not seen yet).
  std::size_t least_busy(std::optional<std::size_t> own = std::nullopt);
  void opened(std::size_t thread);
  void closed(std::size_t thread);
  void request_started(std::size_t thread);
  void request_finished(std::size_t thread);

 private:
  const std::size_t count;
  // Signed: a connection may close before its opening is counted.
  std::unique_ptr<std::atomic<long>[]> open;
  std::unique_ptr<std::atomic<long>[]> requests;
  std::size_t next_tie = 0;
};

}  // namespace quillow::service
