/*
 * Compares threads by a pair of relaxed atomic counters, requests first and connections second.
 * The reads take no lock, so a pick is an estimate that concurrent reports may outdate. Thread
 * indexes given to the reporting methods are unchecked and must be below the count.
 */
#include "service/http/connection_spread.h"

#include <algorithm>
#include <utility>

namespace quillow::service {

ConnectionSpread::ConnectionSpread(std::size_t threads)
    : count(std::max<std::size_t>(1, threads)),
      open(new std::atomic<long>[count]),
      requests(new std::atomic<long>[count]) {
  for (std::size_t i = 0; i < count; ++i) {
    open[i].store(0, std::memory_order_relaxed);
    requests[i].store(0, std::memory_order_relaxed);
  }
}

std::size_t ConnectionSpread::least_busy(std::optional<std::size_t> own) {
  const auto load = [this](std::size_t thread) {
    return std::pair(requests[thread].load(std::memory_order_relaxed),
                     open[thread].load(std::memory_order_relaxed));
  };
  std::size_t best = next_tie;
  std::pair<long, long> lightest = load(best);
  // The strict comparison keeps the first of equals met from next_tie onward; a thread at (0, 0)
  // ends the search early.
  for (std::size_t step = 1; step < count && lightest != std::pair(0L, 0L); ++step) {
    const std::size_t candidate = (next_tie + step) % count;
    const std::pair<long, long> held = load(candidate);
    if (held < lightest) {
      lightest = held;
      best = candidate;
    }
  }
  if (own && *own < count) {
    const std::pair<long, long> held = load(*own);
    // With the lightest at (0, 2), an own thread at (0, 3) is taken, one at (0, 4) or (1, 0) is
    // not; next_tie stays put.
    if (held.first == lightest.first && held.second <= lightest.second + 1) return *own;
  }
  next_tie = (best + 1) % count;
  return best;
}

void ConnectionSpread::opened(std::size_t thread) {
  open[thread].fetch_add(1, std::memory_order_relaxed);
}

void ConnectionSpread::closed(std::size_t thread) {
  open[thread].fetch_sub(1, std::memory_order_relaxed);
}

void ConnectionSpread::request_started(std::size_t thread) {
  requests[thread].fetch_add(1, std::memory_order_relaxed);
}

void ConnectionSpread::request_finished(std::size_t thread) {
  requests[thread].fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace quillow::service
