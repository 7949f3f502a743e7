#include "service/http/request_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace quillow::testing {
namespace {

using service::RequestWorkers;

TEST(RequestWorkers, RefusesAtOnceWhenWorkersAndQueueAreFullAndRunsWhatItTook) {
  std::atomic<int> ran{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto held_task = [&ran, released] {
    released.wait();
    ++ran;
  };
  {
    RequestWorkers workers(2, 1);
    // Two workers and one queue place: three tasks fit, whether or not a
    // worker has picked its task up yet.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(workers.try_run(held_task)) << i;
    EXPECT_FALSE(workers.try_run([&ran] { ran += 100; }));
    release.set_value();
    workers.stop();  // runs what it took
    EXPECT_FALSE(workers.try_run([&ran] { ran += 100; }));
  }
  EXPECT_EQ(ran.load(), 3);
}

}  // namespace
}  // namespace quillow::testing
