// When the allocator's free pages go back: after a lull, or once a due trim
// has waited its longest under a steady stream; never between every two
// conversions.
#include "service/conversion/arena_trimmer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quillow::service {
namespace {

using namespace std::chrono_literals;

// Conversions one after another, each holding memory for a moment, each
// giving back enough to make a trim due.
void steady_stream(ArenaTrimmer& trimmer, std::chrono::milliseconds length) {
  const auto end = std::chrono::steady_clock::now() + length;
  while (std::chrono::steady_clock::now() < end) {
    trimmer.busy();
    std::this_thread::sleep_for(1ms);
    trimmer.idle(true);
  }
}

bool becomes(const std::atomic<unsigned>& count, unsigned wanted) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (count.load() < wanted && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  return count.load() >= wanted;
}

TEST(ArenaTrimmer, ADueTrimWaitsForALullAndThenRunsOnce) {
  std::atomic<unsigned> trims{0};
  ArenaTrimmer trimmer(2s, 1h, [&] { ++trims; });
  steady_stream(trimmer, 500ms);
  EXPECT_EQ(trims.load(), 0u);  // the stream never paused for 2 s
  EXPECT_TRUE(becomes(trims, 1));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(trims.load(), 1u);  // nothing came back since
}

TEST(ArenaTrimmer, WithoutALullADueTrimWaitsNoLongerThanItsLongestWait) {
  std::atomic<unsigned> trims{0};
  ArenaTrimmer trimmer(1h, 100ms, [&] { ++trims; });
  const auto start = std::chrono::steady_clock::now();
  steady_stream(trimmer, 450ms);
  const auto lasted = std::chrono::steady_clock::now() - start;
  EXPECT_GE(trims.load(), 1u);
  EXPECT_LE(trims.load(), static_cast<unsigned>(lasted / 100ms) + 1);
}

}  // namespace
}  // namespace quillow::service
