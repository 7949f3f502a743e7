#include "service/http/connection_spread.h"

#include <algorithm>

namespace quillow::service {

ConnectionSpread::ConnectionSpread(std::size_t threads)
    : count(std::max<std::size_t>(1, threads)), open(new std::atomic<long>[count]) {
  for (std::size_t i = 0; i < count; ++i) open[i].store(0, std::memory_order_relaxed);
}

std::size_t ConnectionSpread::least_busy() {
  std::size_t best = next_tie;
  long fewest = open[best].load(std::memory_order_relaxed);
  for (std::size_t step = 1; step < count && fewest > 0; ++step) {
    const std::size_t candidate = (next_tie + step) % count;
    const long held = open[candidate].load(std::memory_order_relaxed);
    if (held < fewest) {
      fewest = held;
      best = candidate;
    }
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

}  // namespace quillow::service
