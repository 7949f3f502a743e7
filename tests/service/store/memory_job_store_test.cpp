/*
 * Checks how jobs of raw images are held, charged, expired, evicted and turned into PNGs in
 * memory. A job is shared between the store and its users, so encoding it through either side
 * changes what the store is charged, and a job can outlive its place in the store. PNGs are made
 * on demand by a caller of png() or ahead of time by the encoder pool. Tests of age move a
 * hand-driven clock instead of sleeping; those with threads use real time.
 */
#include "service/store/memory_job_store.h"

#include <gtest/gtest.h>

#include <thread>

#include "service/conversion/encoder_pool.h"
#include "support/service_fixture.h"
#include "support/wait_until.h"

namespace quillow::service {
namespace {

using namespace std::chrono_literals;
using quillow::testing::decode_png;
using quillow::testing::gradient_rgba;
using quillow::testing::wait_until;

// A job of one bitmap image still to be encoded.
std::shared_ptr<Job> bitmap_job(std::uint32_t side) {
  // The pixels take side * side * 4 bytes, which the tests size their limits by: 4096 for a side
  // of 32, 16384 for 64.
  IconImage image;
  image.width = side;
  image.height = side;
  image.bit_depth = 32;
  image.rgba = gradient_rgba(side, side);
  std::vector<IconImage> images;
  images.push_back(std::move(image));
  return std::make_shared<Job>(std::move(images));
}

// The function handed out keeps a pointer to this object, so the clock must be declared before the
// store that uses it and must not be moved.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  MemoryJobStore::Clock function() {
    return [this] { return now; };
  }
};

// "a" is stored at 0 s and "b" at 300 s. At 599 s "a" is still there; at exactly 600 s it has
// expired, and the lookup a second earlier did not prolong it. "b" follows at 900 s, and its
// charge goes with it.
TEST(MemoryJobStore, JobsExpireAfterTheirTimeToLive) {
  FakeClock clock;
  MemoryJobStore store({std::chrono::seconds(600), 1 << 20}, clock.function());
  ASSERT_EQ(store.insert("a", bitmap_job(16)), StoreStatus::Done);
  clock.now += 300s;
  ASSERT_EQ(store.insert("b", bitmap_job(16)), StoreStatus::Done);
  clock.now += 299s;
  EXPECT_NE(store.find("a"), nullptr);
  clock.now += 1s;
  EXPECT_EQ(store.find("a"), nullptr);
  EXPECT_NE(store.find("b"), nullptr);
  clock.now += 300s;
  EXPECT_EQ(store.find("b"), nullptr);
  EXPECT_EQ(store.job_count(), 0u);
  EXPECT_EQ(store.held_bytes(), 0);
}

TEST(MemoryJobStore, StoringPastTheCapEvictsTheOldestJobsPastTheirResidency) {
  // Measured on a real job, because the charge includes bookkeeping besides the 4096 bytes of
  // pixels.
  const std::int64_t one_job = bitmap_job(32)->held_bytes();
  FakeClock clock;
  // Room for exactly three jobs, a share of 1.0 so that size alone refuses none of them, and 10 s
  // before a job may be evicted.
  MemoryJobStore store({600s, 3 * one_job, 1.0, 10s}, clock.function());
  for (const char* id : {"a", "b", "c"}) {
    ASSERT_EQ(store.insert(id, bitmap_job(32)), StoreStatus::Done);
    clock.now += 4s;
  }
  // "a" is 12 s old, "b" 8 s: only "a" may go, which is room enough for one.
  EXPECT_NE(store.find("a"), nullptr);  // a lookup does not make a job younger
  // 45 * 45 * 4 is 8100 bytes, about two of the small jobs. The refusal must come before anything
  // is evicted: dropping "a" first and then finding "b" too young would lose a job for nothing.
  EXPECT_EQ(store.insert("big", bitmap_job(45)), StoreStatus::Full);  // would need "b" too
  for (const char* id : {"a", "b", "c"}) EXPECT_NE(store.find(id), nullptr) << id;
  ASSERT_EQ(store.insert("d", bitmap_job(32)), StoreStatus::Done);
  EXPECT_EQ(store.find("a"), nullptr);
  for (const char* id : {"b", "c", "d"}) EXPECT_NE(store.find(id), nullptr) << id;
  EXPECT_EQ(store.held_bytes(), 3 * one_job);
}

// A quarter of 64 KiB is 16384 bytes. A side of 72 needs 20736 and is refused; a side of 50 needs
// 10000 and passes, with room left beside "small", so nothing has to be evicted.
TEST(MemoryJobStore, RefusesAJobLargerThanItsShareAndKeepsTheOthers) {
  MemoryJobStore store({600s, 64 * 1024, 0.25});
  ASSERT_EQ(store.insert("small", bitmap_job(16)), StoreStatus::Done);
  EXPECT_EQ(store.insert("huge", bitmap_job(256)), StoreStatus::TooLarge);  // 256 KiB of RGBA
  // 20 KiB of RGBA: it fits in the store, but not in a quarter of it.
  EXPECT_EQ(store.insert("fifth", bitmap_job(72)), StoreStatus::TooLarge);
  EXPECT_EQ(store.insert("tenth", bitmap_job(50)), StoreStatus::Done);
  EXPECT_NE(store.find("small"), nullptr);
  EXPECT_EQ(store.find("huge"), nullptr);
}

TEST(MemoryJobStore, AFullStoreOfYoungJobsRefusesANewOneUntilTheOldestAgesOut) {
  const std::int64_t one_job = bitmap_job(32)->held_bytes();
  FakeClock clock;
  // A third of the capacity is exactly one job, so a job that just reaches its share is still
  // accepted.
  MemoryJobStore store({600s, 3 * one_job, 1.0 / 3, 10s}, clock.function());
  for (const char* id : {"a", "b", "c"})
    ASSERT_EQ(store.insert(id, bitmap_job(32)), StoreStatus::Done);
  clock.now += 9s;
  EXPECT_EQ(store.insert("d", bitmap_job(32)), StoreStatus::Full);
  EXPECT_EQ(store.job_count(), 3u);
  EXPECT_EQ(store.find("d"), nullptr);
  // All three are now exactly 10 s old, which is enough to be evicted; the one stored first goes.
  clock.now += 1s;
  EXPECT_EQ(store.insert("d", bitmap_job(32)), StoreStatus::Done);
  EXPECT_EQ(store.find("a"), nullptr);
}

TEST(MemoryJobStore, EncodingLowersTheChargeToThePngBytes) {
  MemoryJobStore store({std::chrono::seconds(600), 1 << 20});
  auto job = bitmap_job(64);
  ASSERT_EQ(store.insert("a", job), StoreStatus::Done);
  const std::int64_t before = store.held_bytes();
  // No encoder pool runs here, so this call has to get the image encoded itself.
  PngLookup lookup = job->png(0, 1s);
  ASSERT_EQ(lookup.status, PngStatus::Ready);
  // The 16384 bytes of pixels are swapped for the PNG. The comparison is strict: the charge must
  // fall by more than the difference between the two.
  EXPECT_LT(store.held_bytes(),
            before - 64 * 64 * 4 + static_cast<std::int64_t>(lookup.png->size()));
  EXPECT_EQ(store.held_bytes(), job->held_bytes());

  std::optional<quillow::testing::RgbaImage> decoded = decode_png(*lookup.png);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->rgba, gradient_rgba(64, 64));
}

TEST(MemoryJobStore, AnEvictedJobKeepsWhatWasEncodedAndDropsTheRest) {
  std::vector<IconImage> images(2);
  for (std::uint32_t i = 0; i < 2; ++i) {
    // An image whose same_bytes_as is its own index shares its bytes with no other, so the two are
    // encoded separately.
    images[i].index = images[i].same_bytes_as = i;
    images[i].width = images[i].height = 16;
    images[i].rgba = gradient_rgba(16, 16);
  }
  auto job = std::make_shared<Job>(std::move(images));
  MemoryJobStore store({std::chrono::seconds(600), 1 << 20});
  ASSERT_EQ(store.insert("a", job), StoreStatus::Done);
  ASSERT_EQ(job->png(0, 1s).status, PngStatus::Ready);
  ASSERT_EQ(store.insert("a", bitmap_job(16)),
            StoreStatus::Done);  // the same id again replaces (evicts) the job
  // The test's own pointer keeps the evicted job alive. Image 0 has its PNG, image 1 lost its
  // pixels before being encoded and is Gone, and index 7 never existed, which is a different
  // answer.
  EXPECT_EQ(job->png(0, 1s).status, PngStatus::Ready);
  EXPECT_EQ(job->png(1, 1s).status, PngStatus::Gone);
  EXPECT_EQ(job->png(7, 1s).status, PngStatus::NoImage);
  // Only the replacement is charged; the evicted job's remaining PNG no longer counts.
  EXPECT_EQ(store.held_bytes(), store.find("a")->held_bytes());
}

TEST(MemoryJobStore, ConcurrentDownloadsOfOneImageEncodeItOnce) {
  auto job = bitmap_job(256);
  std::vector<PngLookup> lookups(8);
  std::vector<std::thread> threads;
  // Each thread writes to its own element. The vector has its full size before the first thread
  // starts, so the references stay valid.
  for (PngLookup& lookup : lookups) threads.emplace_back([&] { lookup = job->png(0, 10s); });
  for (std::thread& thread : threads) thread.join();
  for (const PngLookup& lookup : lookups) {
    ASSERT_EQ(lookup.status, PngStatus::Ready);
    // The same pointer, not just equal bytes: a second encoding would have made another buffer.
    EXPECT_EQ(lookup.png.get(), lookups[0].png.get());
  }
}

TEST(MemoryJobStore, StaysUnderTheCapUnderConcurrentUploadsAndEncoding) {
  const std::int64_t cap = 20 * bitmap_job(48)->held_bytes();
  MemoryJobStore store({600s, cap, 1.0 / 3, 0s});  // every job may be evicted at once
  EncoderPool encoders(2);
  std::atomic<std::int64_t> worst{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        auto job = bitmap_job(48);
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        ASSERT_EQ(store.insert(id, job), StoreStatus::Done);
        encoders.enqueue(job);
        // Other threads may have evicted the job already, so a null result is fine, and so is a
        // PNG that is Gone.
        if (auto found = store.find(id)) (void)found->png(0, 10s);
        std::int64_t held = store.held_bytes();
        std::int64_t seen = worst.load();
        // Raises the maximum without a lock. A failed exchange reloads seen: with held at 90 and
        // seen at 80, another thread storing 95 makes the exchange fail and ends the loop.
        while (held > seen && !worst.compare_exchange_weak(seen, held)) {
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(worst.load(), cap);
  EXPECT_GT(store.job_count(), 0u);
}

TEST(EncoderPool, EncodesEveryPendingImageInTheBackground) {
  std::vector<IconImage> images(3);
  for (std::uint32_t i = 0; i < 3; ++i) {
    images[i].index = images[i].same_bytes_as =
        i * 2;  // directory positions, with gaps where entries were bad
    images[i].width = images[i].height = 32;
    images[i].rgba = gradient_rgba(32, 32);
  }
  auto job = std::make_shared<Job>(std::move(images));
  EncoderPool encoders(2);
  encoders.enqueue(job);
  // The wait must come before png(), which would encode a pending image itself and hide an idle
  // pool.
  EXPECT_TRUE(wait_until([&] { return job->pending_indices().empty(); }, 5s));
  // 4 is the directory position of the third image, not its place in the vector.
  EXPECT_EQ(job->png(4, 5s).status, PngStatus::Ready);
}

// The client fetches in list order, usually small to large: the largest
// image, the slowest to encode, must be the pool's first task.
TEST(Job, PendingImagesComeLargestFirstAndEqualSizesInListOrder) {
  std::vector<IconImage> images;
  for (std::uint32_t side : {16u, 64u, 32u, 64u}) {
    IconImage image;
    image.index = static_cast<std::uint32_t>(images.size());
    image.same_bytes_as = image.index;
    image.width = image.height = side;
    image.bit_depth = 32;
    image.rgba = gradient_rgba(side, side);
    images.push_back(std::move(image));
  }
  Job job(std::move(images));
  // The sides are 16, 64, 32, 64: both 64s come first, 1 before 3, then the 32 at 2 and the 16 at
  // 0.
  EXPECT_EQ(job.pending_indices(), (std::vector<std::uint32_t>{1, 3, 2, 0}));
}

TEST(Job, ImagesOfSharedEntryBytesAreEncodedAndChargedOnce) {
  using quillow::testing::IcoEntry;
  IcoEntry first = quillow::testing::entry_for(
      quillow::testing::bitmap_from_rgba(64, 64, gradient_rgba(64, 64)));
  IcoEntry again = first;
  again.same_bytes_as = 0;
  const std::string shared = quillow::testing::icon_file_bytes({first, again});
  const std::string single = quillow::testing::icon_file_bytes({first});
  auto decode = [](const std::string& file) {
    return decode_icon(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
  };
  Job shared_job(decode(shared));
  Job single_job(decode(single));
  ASSERT_EQ(shared_job.summaries().size(), 2u);
  // A second copy of the pixels would add 16384 bytes, far past this bound.
  EXPECT_LT(shared_job.held_bytes() - single_job.held_bytes(),
            1024);  // a slot's bookkeeping, no pixels
  EXPECT_EQ(shared_job.pending_indices(), std::vector<std::uint32_t>{0});
  // Asked for through the second image first, so the request has to reach the slot that the first
  // one owns.
  PngLookup from_second = shared_job.png(1, 5s);
  ASSERT_EQ(from_second.status, PngStatus::Ready);
  EXPECT_EQ(from_second.png.get(), shared_job.png(0, 5s).png.get());
}

}  // namespace
}  // namespace quillow::service
