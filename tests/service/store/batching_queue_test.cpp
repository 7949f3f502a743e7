#include "service/store/batching_queue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace quillow::service {
namespace {

// A flush that holds its first batch until released, as a slow store would.
struct HeldFlush {
  std::mutex mutex;
  std::condition_variable changed;
  bool first_started = false;
  bool released = false;
  std::vector<std::vector<int>> batches;

  void flush(std::vector<int>& batch) {
    std::unique_lock lock(mutex);
    batches.push_back(batch);
    first_started = true;
    changed.notify_all();
    changed.wait(lock, [this] { return released; });
  }
  void wait_for_first() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return first_started; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST(BatchingQueue, WhatWaitsBehindASlowFlushIsCappedInBytesAndDoneInOneBatch) {
  HeldFlush held;
  std::vector<std::vector<int>> done;
  {
    BatchingQueue<int> queue([&](std::vector<int>& batch) { held.flush(batch); }, 100);
    ASSERT_TRUE(queue.push(1, 100));  // the whole cap, taken at once by the flush
    held.wait_for_first();
    // The batch being flushed no longer counts against the cap.
    EXPECT_TRUE(queue.push(2, 60));
    EXPECT_FALSE(queue.push(3, 41));  // would pass it: refused, dropped
    EXPECT_TRUE(queue.push(4, 40));   // fills it exactly
    EXPECT_FALSE(queue.push(5, 1));
    held.release();
  }  // the destructor does what is queued
  EXPECT_EQ(held.batches, (std::vector<std::vector<int>>{{1}, {2, 4}}));
}

TEST(BatchingQueue, AnItemLargerThanTheCapIsRefusedEvenWhenNothingWaits) {
  std::vector<int> flushed;
  {
    BatchingQueue<int> queue(
        [&](std::vector<int>& batch) { flushed.insert(flushed.end(), batch.begin(), batch.end()); },
        10);
    EXPECT_FALSE(queue.push(1, 11));
    EXPECT_TRUE(queue.push(2, 10));
  }
  EXPECT_EQ(flushed, std::vector<int>{2});
}

}  // namespace
}  // namespace quillow::service
