// The job store under load through the real server: a job too large for its
// share is refused, a full store of young jobs turns new uploads away with
// 503, and no image a client was told about is gone when it asks for it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/service_fixture.h"

namespace quillow::testing {
namespace {

using namespace std::chrono_literals;

service::JobStoreLimits small_store() {
  service::JobStoreLimits limits;
  limits.capacity_bytes = 512 * 1024;
  return limits;
}

TEST(StoreFairness, AJobOverItsShareOfTheStoreIsRefusedWith413) {
  RunningService service(loopback_options(), small_store());
  // 256 x 256: 256 KiB of RGBA, more than a third of the store.
  EXPECT_EQ(http_exchange(service.port(), upload_request(gradient_icon({256}))).status(), 413);
  EXPECT_EQ(http_exchange(service.port(), upload_request(gradient_icon({64}))).status(), 200);
}

TEST(StoreFairness, UploadsIntoAFullStoreGet503AndEveryListedImageStaysFetchable) {
  RunningService service(loopback_options(), small_store());
  std::atomic<int> stored{0}, refused{0}, other{0}, lost_images{0}, without_retry_after{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&] {
      // Bounded, and long enough that the store fills however fast encoding
      // shrinks each job (a sanitizer build encodes at another pace).
      for (int round = 0; round < 60 && (round < 15 || refused.load() == 0); ++round) {
        RawResponse upload = http_exchange(service.port(), upload_request(gradient_icon({128})));
        if (upload.status() == 503) {
          ++refused;
          if (upload.head.find("\r\nRetry-After: ") == std::string::npos) ++without_retry_after;
          continue;
        }
        if (upload.status() != 200) {
          ++other;
          continue;
        }
        ++stored;
        RawResponse image = http_exchange(
            service.port(), get_request(download_target(job_id_of(upload.body), "0")));
        if (image.status() != 200) ++lost_images;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  // Up to 480 jobs of 65 KB (once encoded, still several KB) into 512 KiB,
  // all within the residency.
  EXPECT_GT(stored.load(), 0);
  EXPECT_GT(refused.load(), 0);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(lost_images.load(), 0);
  EXPECT_EQ(without_retry_after.load(), 0);
  EXPECT_LE(service.store.figures().held_bytes, small_store().capacity_bytes);
}

}  // namespace
}  // namespace quillow::testing
