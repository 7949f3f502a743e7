// parallel_for: every piece runs exactly once, and a piece that throws
// fails the whole call after every thread has stopped.
#include "service/codec/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace quillow::service {
namespace {

TEST(ParallelFor, RunsEveryPieceOnce) {
  for (unsigned threads : {1u, 4u, 64u}) {
    SCOPED_TRACE(threads);
    std::vector<std::atomic<int>> runs(1000);
    parallel_for(runs.size(), threads, [&](std::size_t i) { ++runs[i]; });
    for (const std::atomic<int>& count : runs) ASSERT_EQ(count, 1);
  }
  parallel_for(0, 4, [](std::size_t) { FAIL() << "no piece to run"; });
}

TEST(ParallelFor, RethrowsWhatAPieceThrows) {
  std::atomic<int> running{0};
  EXPECT_THROW(parallel_for(100, 4,
                            [&](std::size_t i) {
                              ++running;
                              if (i == 10) throw std::runtime_error("piece failed");
                              --running;
                            }),
               std::runtime_error);
  EXPECT_EQ(running, 1);  // only the failed piece is unfinished: the others have all returned
}

}  // namespace
}  // namespace quillow::service
