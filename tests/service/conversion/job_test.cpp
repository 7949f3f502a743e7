// A job's images against the CPU time its upload left them.
#include "service/conversion/job.h"

#include <gtest/gtest.h>

#include "support/service_fixture.h"

namespace quillow::service {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<Job> two_bitmaps() {
  std::vector<IconImage> images(2);
  for (std::uint32_t i = 0; i < 2; ++i) {
    images[i].index = images[i].same_bytes_as = i;
    images[i].width = images[i].height = 64;
    images[i].rgba = testing::gradient_rgba(64, 64);
  }
  return std::make_shared<Job>(std::move(images));
}

TEST(Job, AnImageThatFindsTheUploadsCpuTimeSpentIsCutOffForGood) {
  auto job = two_bitmaps();
  auto allowance = std::make_shared<CpuAllowance>(10s);
  job->set_cpu_allowance(allowance);
  ASSERT_EQ(job->png(0, 1s).status, PngStatus::Ready);
  EXPECT_LT(allowance->remaining(), 10s) << "the encode was charged";

  allowance->charge(20s);
  EXPECT_EQ(job->png(1, 1s).status, PngStatus::CutOff);
  EXPECT_EQ(job->png(1, 1s).status, PngStatus::CutOff) << "a second ask does not encode it";
  EXPECT_TRUE(job->pending_indices().empty());
  EXPECT_EQ(job->png(0, 1s).status, PngStatus::Ready) << "what was encoded stays served";
}

}  // namespace
}  // namespace quillow::service
