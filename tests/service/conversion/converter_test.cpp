// An upload's bitmaps are encoded while its PNG entries are still checked.
#include "service/conversion/converter.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "service/store/memory_job_store.h"
#include "support/ico_writer.h"
#include "support/png_fixture.h"
#include "support/service_fixture.h"

namespace quillow::service {
namespace {

// The memory store, keeping a hand on the last job it was given.
class WatchedStore : public JobStore {
 public:
  StoreStatus add_job(const std::string& id, const std::shared_ptr<Job>& job,
                      std::string_view icon) override {
    last_job = job;
    return store.add_job(id, job, icon);
  }
  JobImages find_images(const std::string& id) override { return store.find_images(id); }
  PngLookup find_png(const std::string& id, std::uint32_t index,
                     std::chrono::milliseconds wait_limit) override {
    return store.find_png(id, index, wait_limit);
  }
  bool accepts_writes() const override { return true; }
  StoreFigures figures() const override { return store.figures(); }

  MemoryJobStore store{JobStoreLimits{}};
  std::shared_ptr<Job> last_job;
};

bool is_ready(const Job& job, std::uint32_t index) {
  const auto ready = job.ready_pngs();
  return std::any_of(ready.begin(), ready.end(),
                     [&](const auto& image) { return image.first == index; });
}

// A 2048² PNG entry takes some 40 ms to check; the bitmap beside it, listed
// after it, takes well under one to encode. When the upload is answered, the pool has
// encoded the bitmap already, without any download asking for it.
TEST(Converter, EncodesTheBitmapsWhileThePngEntriesAreChecked) {
  using testing::IcoEntry;
  IcoEntry large_png;
  large_png.bytes = testing::png_file(2048, 2048, PNG_FORMAT_RGBA,
                                      std::vector<std::uint8_t>(std::size_t{2048} * 2048 * 4));
  const std::string icon = testing::icon_file_bytes(
      {large_png,
       testing::entry_for(testing::bitmap_from_rgba(16, 16, testing::gradient_rgba(16, 16)))});
  WatchedStore store;
  EncoderPool encoders(2);
  Metrics metrics;
  Converter converter(store, encoders, metrics, ConverterLimits{});

  const Conversion conversion = converter.convert(icon);
  ASSERT_EQ(conversion.status, ConversionStatus::Done);
  ASSERT_EQ(conversion.images.size(), 2u);
  EXPECT_EQ(conversion.images[0].index, 0u) << "listing order, as before";
  ASSERT_TRUE(store.last_job);
  EXPECT_TRUE(is_ready(*store.last_job, 1)) << "the bitmap was encoded meanwhile";
  EXPECT_EQ(converter.find_png(conversion.job_id, 1).status, PngStatus::Ready);
}

}  // namespace
}  // namespace quillow::service
