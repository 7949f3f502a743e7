#include "service/conversion/encoder_pool.h"

#include <algorithm>

namespace quillow::service {
namespace {

constexpr std::size_t kThreadsWokenPerJob = 2;

}  // namespace

EncoderPool::EncoderPool(unsigned thread_count) {
  if (thread_count == 0) thread_count = 1;
  threads.reserve(thread_count);
  for (unsigned i = 0; i < thread_count; ++i) threads.emplace_back([this] { run(); });
}

EncoderPool::~EncoderPool() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
    idle.wake_all();
  }
  for (std::thread& thread : threads) thread.join();
}

void EncoderPool::enqueue(const std::shared_ptr<Job>& job) {
  std::vector<std::uint32_t> indices = job->pending_indices();
  if (indices.empty()) return;
  // Two threads per job: the largest image on one, the others in turn on the
  // second (a download that comes first encodes its own). A thread per
  // image woke an idle CPU for each 16 px image, which costs more than
  // encoding it (light corpus: service CPU per file -5 %).
  const std::size_t woken = std::min<std::size_t>(indices.size(), kThreadsWokenPerJob);
  std::lock_guard lock(mutex);
  for (std::uint32_t index : indices) tasks.push_back(Task{job, index});
  for (std::size_t i = 0; i < woken; ++i) idle.wake_newest();
}

void EncoderPool::run() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex);
      idle.wait(lock, [this] { return stopping || !tasks.empty(); });
      if (stopping) return;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    // Encoding an image a download already took is a no-op inside Job.
    if (std::shared_ptr<Job> job = task.job.lock()) job->encode(task.index);
  }
}

}  // namespace quillow::service
