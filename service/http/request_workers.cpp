#include "service/http/request_workers.h"

#include <utility>

namespace quillow::service {

RequestWorkers::RequestWorkers(unsigned thread_count, std::size_t queue_length)
    : task_limit(thread_count + queue_length) {
  for (unsigned i = 0; i < thread_count; ++i) threads.emplace_back([this] { run(); });
}

RequestWorkers::~RequestWorkers() { stop(); }

bool RequestWorkers::try_run(std::function<void()> task) {
  {
    std::lock_guard lock(mutex);
    // Counted from what was taken, not from idle threads, so the room does
    // not depend on how far the workers have got.
    if (stopping || tasks_taken >= task_limit) return false;
    tasks.push_back(std::move(task));
    ++tasks_taken;
  }
  work_arrived.notify_one();
  return true;
}

void RequestWorkers::stop() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  work_arrived.notify_all();
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

void RequestWorkers::run() {
  std::unique_lock lock(mutex);
  for (;;) {
    work_arrived.wait(lock, [this] { return stopping || !tasks.empty(); });
    if (tasks.empty()) return;  // stopping, and nothing left to run
    std::function<void()> task = std::move(tasks.front());
    tasks.pop_front();
    lock.unlock();
    task();  // must not throw: the caller's task catches what it can
    lock.lock();
    --tasks_taken;
  }
}

}  // namespace quillow::service
