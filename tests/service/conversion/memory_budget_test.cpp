// The shared budget of decoding and encoding memory, and a job's encoding
// under it.
#include "service/conversion/memory_budget.h"

#include <gtest/gtest.h>

#include <thread>

#include "service/conversion/job.h"
#include "support/service_fixture.h"

namespace quillow::service {
namespace {

using namespace std::chrono_literals;

TEST(MemoryBudget, ReservationsStayWithinTheCapacityAndWaitForBytesToComeBack) {
  MemoryBudget budget(1000);
  EXPECT_FALSE(budget.reserve(1001, 0ms).has_value());  // never fits: no wait
  std::optional<MemoryBudget::Reservation> first = budget.reserve(600, 0ms);
  ASSERT_TRUE(first.has_value());
  // 600 + 500 exceeds 1000, so the wait runs out, and the failed try leaves the held count at 600.
  EXPECT_FALSE(budget.reserve(500, 20ms).has_value());
  EXPECT_EQ(budget.held_bytes(), 600u);

  // Gives the 600 bytes back while the main thread waits in reserve, which has to wake well before
  // its 5 s are over.
  std::thread giver([&] {
    std::this_thread::sleep_for(50ms);
    first.reset();
  });
  std::optional<MemoryBudget::Reservation> second = budget.reserve(500, 5s);
  giver.join();
  ASSERT_TRUE(second.has_value());
  MemoryBudget::Reservation moved = std::move(*second);
  second.reset();  // a moved-from reservation gives nothing back
  // The 500 bytes now belong to moved alone; had the reset given them back too, this would read 0.
  EXPECT_EQ(budget.held_bytes(), 500u);
}

std::shared_ptr<Job> bitmap_job(std::uint32_t side) {
  std::vector<IconImage> images(1);
  images[0].width = images[0].height = side;
  images[0].rgba = testing::gradient_rgba(side, side);
  return std::make_shared<Job>(std::move(images));
}

TEST(MemoryBudget, AnEncodeWithoutRoomLeavesItsImagePendingUntilThereIs) {
  auto budget = std::make_shared<MemoryBudget>(8 * 1024 * 1024);
  auto job = bitmap_job(256);
  job->set_memory_budget(budget);
  // Leaves 3 of the 8 MiB free. That is too little for the encode's reservation, although the
  // pixels themselves take only 256 * 256 * 4 bytes, or 256 KiB.
  std::optional<MemoryBudget::Reservation> others = budget->reserve(5 * 1024 * 1024, 0ms);
  ASSERT_TRUE(others.has_value());

  job->encode(0, 20ms);  // the pool's try: gives up, the image stays
  EXPECT_EQ(job->pending_indices().size(), 1u);
  EXPECT_EQ(job->png(0, 20ms).status, PngStatus::TimedOut);

  others.reset();
  // With room again, the lookup encodes the image itself; the earlier time-outs did not use it up.
  PngLookup lookup = job->png(0, 1s);
  ASSERT_EQ(lookup.status, PngStatus::Ready);
  EXPECT_EQ(testing::decode_png(*lookup.png)->rgba, testing::gradient_rgba(256, 256));
  // The encode's own reservation ended with it.
  EXPECT_EQ(budget->held_bytes(), 0u);
}

}  // namespace
}  // namespace quillow::service
