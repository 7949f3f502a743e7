// A job's images against the CPU time its upload left them.
#include "service/conversion/job.h"

#include <gtest/gtest.h>

#include "support/service_fixture.h"

namespace quillow::service {
namespace {

using namespace std::chrono_literals;

// Both images hold the same pixels, but each names itself in same_bytes_as, so encoding one leaves
// the other pending.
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

  // More than the whole 10 s allowance, so it is overspent however little the first encode used.
  allowance->charge(20s);
  EXPECT_EQ(job->png(1, 1s).status, PngStatus::CutOff);
  EXPECT_EQ(job->png(1, 1s).status, PngStatus::CutOff) << "a second ask does not encode it";
  // A cut-off image also leaves the pending list, so nobody working from that list tries it again.
  EXPECT_TRUE(job->pending_indices().empty());
  EXPECT_EQ(job->png(0, 1s).status, PngStatus::Ready) << "what was encoded stays served";
}

// The PNG entries join a job whose bitmaps may already be encoding; the
// store then takes what is ready and hears of the rest, with nothing between.
TEST(Job, ImagesAddedLaterKeepTheListingOrderAndTheStoreHearsOfEachEncoding) {
  auto job = two_bitmaps();  // indices 0 and 1
  std::vector<IconImage> pngs(1);
  pngs[0].index = pngs[0].same_bytes_as = 2;
  pngs[0].width = pngs[0].height = 256;
  pngs[0].png_bytes = "a PNG entry's own bytes";
  // Encoded before the listener exists, so image 1 must show up in the snapshot and not in a later
  // call.
  job->encode(1);
  job->add_images(std::move(pngs));
  std::vector<std::uint32_t> order;
  for (const ImageSummary& image : job->summaries()) order.push_back(image.index);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{0, 1, 2}));

  std::vector<std::uint32_t> told;
  // The snapshot covers what is ready at registration and the listener what is encoded afterwards.
  // Image 2 counts as ready without an encode because it arrived with its PNG bytes.
  const Job::EncodingSnapshot snapshot = job->listen_for_encodings(
      [&](const std::vector<std::uint32_t>& indices, const std::shared_ptr<const std::string>&) {
        told.insert(told.end(), indices.begin(), indices.end());
      });
  EXPECT_EQ(snapshot.pending, (std::vector<std::uint32_t>{0}));
  ASSERT_EQ(snapshot.ready.size(), 2u);
  EXPECT_EQ(snapshot.ready[0].first, 1u);
  EXPECT_EQ(*snapshot.ready[1].second, "a PNG entry's own bytes");
  ASSERT_EQ(job->png(0, 1s).status, PngStatus::Ready);
  // Asking for image 0 encoded it, and the listener had heard of it by the time png returned.
  // Images 1 and 2 are not repeated.
  EXPECT_EQ(told, (std::vector<std::uint32_t>{0}));
}

}  // namespace
}  // namespace quillow::service
