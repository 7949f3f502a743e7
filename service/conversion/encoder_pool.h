// A small pool of threads that encode the PNGs of new jobs in the background,
// in upload order and within a job largest first, so that the images are
// ready while the client is still reading the upload reply. A job that is
// dropped before its turn is skipped (the pool holds it only weakly).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "service/conversion/job.h"
#include "service/util/idle_threads.h"

namespace quillow::service {

class EncoderPool {
 public:
  explicit EncoderPool(unsigned thread_count);
  // Stops the threads; work not yet started is dropped.
  ~EncoderPool();
  EncoderPool(const EncoderPool&) = delete;
  EncoderPool& operator=(const EncoderPool&) = delete;

  void enqueue(const std::shared_ptr<Job>& job);

 private:
  struct Task {
    std::weak_ptr<Job> job;
    std::uint32_t index = 0;
  };
  void run();

  std::mutex mutex;
  IdleThreads idle;
  std::deque<Task> tasks;
  bool stopping = false;
  std::vector<std::thread> threads;
};

}  // namespace quillow::service
