#include "service/http/request_workers.h"

#include <utility>

namespace quillow::service {

RequestWorkers::RequestWorkers(unsigned thread_count, std::size_t queue_length,
                               std::size_t key_limit, std::size_t key_threads)
    : task_limit(thread_count + queue_length),
      per_key_limit(key_limit),
      per_key_threads(key_threads) {
  for (unsigned i = 0; i < thread_count; ++i) threads.emplace_back([this] { run(); });
}

RequestWorkers::~RequestWorkers() { stop(); }

bool RequestWorkers::try_run(const ClientKey& key, std::function<void()> task) {
  {
    std::lock_guard lock(mutex);
    // Counted from what was taken, not from idle threads, so the room does
    // not depend on how far the workers have got.
    if (stopping || tasks_taken >= task_limit) return false;
    KeyQueue& queue = queues[key];
    if (per_key_limit != 0 && queue.taken >= per_key_limit) return false;
    queue.waiting.push_back(std::move(task));
    ++queue.taken;
    ++tasks_taken;
    if (queue.waiting.size() == 1) turns.push_back(key);
    idle.wake_newest();
  }
  return true;
}

void RequestWorkers::stop() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
    idle.wake_all();
  }
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

std::deque<ClientKey>::iterator RequestWorkers::next_turn() {
  if (per_key_threads == 0) return turns.begin();
  for (auto turn = turns.begin(); turn != turns.end(); ++turn) {
    if (queues[*turn].running < per_key_threads) return turn;
  }
  return turns.end();
}

void RequestWorkers::run() {
  std::unique_lock lock(mutex);
  for (;;) {
    auto turn = turns.end();
    idle.wait(lock, [&] {
      turn = next_turn();
      return stopping ? turns.empty() || turn != turns.end() : turn != turns.end();
    });
    if (turn == turns.end()) return;  // stopping, and nothing left to run
    const ClientKey key = *turn;
    turns.erase(turn);
    KeyQueue& queue = queues[key];
    std::function<void()> task = std::move(queue.waiting.front());
    queue.waiting.pop_front();
    ++queue.running;
    // Back of the line: every other key waiting is served before this one again.
    if (!queue.waiting.empty()) turns.push_back(key);
    lock.unlock();
    task();  // must not throw: the caller's task catches what it can
    lock.lock();
    --tasks_taken;
    auto done = queues.find(key);
    const bool was_held_back = done->second.running-- == per_key_threads;
    if (--done->second.taken == 0) queues.erase(done);
    // A worker may be waiting for this key to run one task fewer.
    if (was_held_back && !turns.empty()) idle.wake_all();
  }
}

}  // namespace quillow::service
