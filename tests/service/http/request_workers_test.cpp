#include "service/http/request_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

namespace quillow::testing {
namespace {

using service::ClientKey;
using service::RequestWorkers;

const ClientKey kAnyone{};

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
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(workers.try_run(kAnyone, held_task)) << i;
    EXPECT_FALSE(workers.try_run(kAnyone, [&ran] { ran += 100; }));
    release.set_value();
    workers.stop();  // runs what it took
    EXPECT_FALSE(workers.try_run(kAnyone, [&ran] { ran += 100; }));
  }
  EXPECT_EQ(ran.load(), 3);
}

TEST(RequestWorkers, ServesTheKeysInTurnAndHoldsEachToItsShare) {
  const ClientKey busy{ClientKey::Family::Ipv4, 2};
  const ClientKey other{ClientKey::Family::Ipv4, 1};
  std::promise<void> first_started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::vector<int> order;
  auto task = [&](int label) {
    return [&, label, released] {
      if (label == 10) first_started.set_value();
      released.wait();
      std::lock_guard lock(mutex);
      order.push_back(label);
    };
  };
  {
    // One worker, six places in all, four for one key.
    RequestWorkers workers(1, 5, 4);
    EXPECT_TRUE(workers.try_run(busy, task(10)));
    first_started.get_future().wait();  // the worker holds it
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(workers.try_run(busy, task(10 + i))) << i;
    EXPECT_FALSE(workers.try_run(busy, task(99)));  // its share is taken
    EXPECT_TRUE(workers.try_run(other, task(20)));
    EXPECT_TRUE(workers.try_run(other, task(21)));
    EXPECT_FALSE(workers.try_run(other, task(98)));  // every place is taken
    release.set_value();
    workers.stop();
  }
  // The other key's tasks take turns with the busy key's, not all behind them.
  EXPECT_EQ(order, (std::vector<int>{10, 11, 20, 12, 21, 13}));
}

TEST(RequestWorkers, OneKeyRunsOnAtMostItsWorkersSoAnotherStartsAtOnce) {
  const ClientKey busy{ClientKey::Family::Ipv4, 2};
  const ClientKey other{ClientKey::Family::Ipv6Prefix, 2};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> other_ran;
  {
    RequestWorkers workers(2, 4, 0, 1);  // two workers, one at a time per key
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(workers.try_run(busy, [released] { released.wait(); }));
    EXPECT_TRUE(workers.try_run(other, [&other_ran] { other_ran.set_value(); }));
    // The busy key's tasks wait for its one worker; the other runs beside it.
    EXPECT_EQ(other_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    release.set_value();
    workers.stop();
  }
}

}  // namespace
}  // namespace quillow::testing
