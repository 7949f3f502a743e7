// What a job store tells the metrics when they are read: plain figures, so
// that the metrics need nothing else of the store.
#pragma once

#include <cstdint>

namespace quillow::service {

struct StoreFigures {
  std::int64_t held_bytes = 0;
  std::uint64_t jobs = 0;
  std::uint64_t evicted_jobs = 0;  // since start: dropped to make room, not expired
};

}  // namespace quillow::service
