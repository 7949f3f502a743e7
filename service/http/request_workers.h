// The threads that do a request's heavy work (decoding an upload) away from
// the HTTP library's threads, which then only move bytes: a slow decode holds
// one worker, never the connections that share its HTTP thread. Each client
// key (client_key.h) has a queue of its own and the workers serve the keys in
// turn, one task each, so that one address with many costly uploads waits
// behind itself, not in front of everyone else; one key also runs on at most
// some of the workers at once, so that a task of another key starts at once
// rather than after a costly one ends. The queues are short on
// purpose: when a key has its share, or all of them together are full, the
// caller refuses the request at once (503) instead of letting it wait
// unseen. Thread-safe.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "service/http/client_key.h"
#include "service/util/idle_threads.h"

namespace quillow::service {

class RequestWorkers {
 public:
  // Per key: `per_key_limit` places (queued or running) and
  // `per_key_threads` workers at once; 0 lifts either limit.
  RequestWorkers(unsigned thread_count, std::size_t queue_limit, std::size_t per_key_limit = 0,
                 std::size_t per_key_threads = 0);
  ~RequestWorkers();  // stops
  RequestWorkers(const RequestWorkers&) = delete;
  RequestWorkers& operator=(const RequestWorkers&) = delete;

  // Hands `task` to a worker in `key`'s turn. False, and the task dropped
  // unrun, when every worker is busy and `queue_limit` tasks already wait,
  // when `key` already has `per_key_limit` tasks queued or running, or
  // after stop.
  [[nodiscard]] bool try_run(const ClientKey& key, std::function<void()> task);
  // Runs what is queued, then ends the threads.
  void stop();

 private:
  struct KeyQueue {
    std::deque<std::function<void()>> waiting;
    std::size_t taken = 0;  // queued or running
    std::size_t running = 0;
  };
  // The first key in turn that may run one more task now, or turns.end().
  std::deque<ClientKey>::iterator next_turn();
  void run();

  const std::size_t task_limit;  // workers plus queue places
  const std::size_t per_key_limit;
  const std::size_t per_key_threads;
  std::mutex mutex;
  IdleThreads idle;
  std::unordered_map<ClientKey, KeyQueue, ClientKeyHash> queues;  // keys with tasks taken
  std::deque<ClientKey> turns;  // keys with tasks waiting, next to be served first
  std::size_t tasks_taken = 0;
  bool stopping = false;
  std::vector<std::thread> threads;
};

}  // namespace quillow::service
