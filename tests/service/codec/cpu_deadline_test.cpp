// The deadline follows the thread's CPU clock, not the wall clock.
#include "service/codec/cpu_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "service/codec/cpu_allowance.h"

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

// On a request's allowance the deadline charges what this thread spends as
// it goes, and passes when the allowance is spent, also by another thread.
TEST(CpuDeadline, OnAnAllowanceChargesAsItGoesAndSeesWhatOthersSpend) {
  CpuAllowance allowance(10s);
  {
    CpuDeadline deadline(allowance);
    const auto busy_until = std::chrono::steady_clock::now() + 50ms;
    while (std::chrono::steady_clock::now() < busy_until) (void)deadline.passed();
    EXPECT_LT(allowance.remaining(), 10s) << "charged before the deadline ends";
    EXPECT_FALSE(deadline.passed_now());
    std::thread([&] { allowance.charge(20s); }).join();  // an encoder of the same request
    EXPECT_TRUE(deadline.passed_now());
  }
  const auto left = allowance.remaining();
  CpuDeadline after(allowance);
  EXPECT_TRUE(after.passed()) << "an allowance already spent has passed at once";
  EXPECT_LT(left, -10s);
  EXPECT_GT(left, -11s) << "its own time charged once, not twice";
}

}  // namespace
}  // namespace quillow::service
