// Work that the threads handing it over must not wait for, done by a thread
// of its own in batches: whatever arrives while one batch is out goes in
// the next, so that a store far away costs one round trip per batch rather
// than one per item. The destructor does what is still queued, then stops.
#pragma once

#include <condition_variable>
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

  explicit BatchingQueue(Flush flush_batch)
      : flush(std::move(flush_batch)), worker([this] { run(); }) {}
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

  void push(Item item) {
    {
      std::lock_guard lock(mutex);
      queued.push_back(std::move(item));
    }
    wake.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex);
    while (true) {
      wake.wait(lock, [this] { return stopping || !queued.empty(); });
      if (queued.empty()) return;
      std::vector<Item> batch;
      batch.swap(queued);
      lock.unlock();
      flush(batch);
      lock.lock();
    }
  }

  const Flush flush;
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<Item> queued;
  bool stopping = false;
  std::thread worker;  // last: starts once everything above exists
};

}  // namespace quillow::service
