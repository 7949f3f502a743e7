// The deadline follows the thread's CPU clock, not the wall clock.
#include "service/codec/cpu_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quillow::service {
namespace {

using namespace std::chrono_literals;

TEST(CpuDeadline, PassesAfterSpentCpuTimeNotAfterWaiting) {
  CpuDeadline deadline(30ms);
  std::this_thread::sleep_for(80ms);  // wall time only
  EXPECT_FALSE(deadline.passed());

  const auto give_up = std::chrono::steady_clock::now() + 5s;
  std::uint64_t polls = 0;
  while (!deadline.passed() && std::chrono::steady_clock::now() < give_up) ++polls;
  EXPECT_TRUE(deadline.passed()) << "still not passed after " << polls << " polls";
  EXPECT_TRUE(deadline.passed());  // and it stays passed
}

}  // namespace
}  // namespace quillow::service
