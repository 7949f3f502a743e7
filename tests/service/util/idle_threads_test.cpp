// A pool's idle threads are woken newest first, so that work coming one task
// at a time stays on the threads that ran the last tasks.
#include "service/util/idle_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quillow::service {
namespace {

using namespace std::chrono_literals;

struct Pool {
  std::mutex mutex;
  IdleThreads idle;
  unsigned waiting = 0;
  unsigned tasks = 0;
  bool stopping = false;
  std::string ran;  // the names of the threads that took a task, in order

  void worker(char name) {
    std::unique_lock lock(mutex);
    ++waiting;
    idle.wait(lock, [&] { return stopping || tasks > 0; });
    if (tasks > 0) {
      --tasks;
      ran += name;
    }
  }
  bool all_waiting(unsigned count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex);
        if (waiting == count) return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  bool ran_becomes(std::size_t length) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex);
        if (ran.size() == length) return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
};

TEST(IdleThreads, WakesTheNewestWaiterFirstAndAllOnStop) {
  Pool pool;
  std::vector<std::thread> threads;
  for (char name : std::string("ABCD")) {
    threads.emplace_back([&pool, name] { pool.worker(name); });
    ASSERT_TRUE(pool.all_waiting(static_cast<unsigned>(threads.size())));
  }
  for (std::size_t task = 1; task <= 2; ++task) {
    {
      std::lock_guard lock(pool.mutex);
      ++pool.tasks;
      pool.idle.wake_newest();
    }
    ASSERT_TRUE(pool.ran_becomes(task));
  }
  EXPECT_EQ(pool.ran, "DC");
  {
    std::lock_guard lock(pool.mutex);
    pool.stopping = true;
    pool.idle.wake_all();
  }
  for (std::thread& thread : threads) thread.join();  // A and B leave without a task
  EXPECT_EQ(pool.ran, "DC");
}

}  // namespace
}  // namespace quillow::service
