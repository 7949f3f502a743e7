// Work that the threads handing it over must not wait for, done by a thread
// of its own in batches: whatever arrives while one batch is out goes in
// the next, so that a store far away costs one round trip per batch rather
// than one per item. What waits is capped in bytes, so that a store that
// falls behind cannot make the queue grow without end: a push past the cap
// is refused and its caller does without. The destructor does what is
// still queued, then stops.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quillow::service {

template <typename Item>
class BatchingQueue {
 public:
  using Flush = std::function<void(std::vector<Item>& batch)>;

  // `byte_limit`: what may wait at once (the batch being done no longer counts).
  BatchingQueue(Flush flush_batch, std::size_t byte_limit)
      : flush(std::move(flush_batch)), limit(byte_limit), worker([this] { run(); }) {}
  ~BatchingQueue() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_one();
    worker.join();
  }
  BatchingQueue(const BatchingQueue&) = delete;
  BatchingQueue& operator=(const BatchingQueue&) = delete;

  // False, and `item` dropped, when its `bytes` would pass the cap.
  [[nodiscard]] bool push(Item item, std::size_t bytes) {
    {
      std::lock_guard lock(mutex);
      if (bytes > limit - queued_bytes) return false;
      queued_bytes += bytes;
      queued.push_back(std::move(item));
    }
    wake.notify_one();
    return true;
  }

 private:
  void run() {
    std::unique_lock lock(mutex);
    while (true) {
      wake.wait(lock, [this] { return stopping || !queued.empty(); });
      if (queued.empty()) return;
      std::vector<Item> batch;
      batch.swap(queued);
      queued_bytes = 0;
      lock.unlock();
      flush(batch);
      lock.lock();
    }
  }

  const Flush flush;
  const std::size_t limit;
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<Item> queued;
  std::size_t queued_bytes = 0;  // never above limit
  bool stopping = false;
  std::thread worker;  // last: starts once everything above exists
};

}  // namespace quillow::service
