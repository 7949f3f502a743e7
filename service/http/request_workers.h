// The threads that do a request's heavy work (decoding an upload) away from
// the HTTP library's threads, which then only move bytes: a slow decode holds
// one worker, never the connections that share its HTTP thread. The queue in
// front of the workers is short on purpose: when it is full, the caller
// refuses the request at once (503) instead of letting it wait unseen.
// Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillow::service {

class RequestWorkers {
 public:
  RequestWorkers(unsigned thread_count, std::size_t queue_limit);
  ~RequestWorkers();  // stops
  RequestWorkers(const RequestWorkers&) = delete;
  RequestWorkers& operator=(const RequestWorkers&) = delete;

  // Hands `task` to a worker. False, and the task dropped unrun, when every
  // worker is busy and `queue_limit` tasks already wait, or after stop.
  [[nodiscard]] bool try_run(std::function<void()> task);
  // Runs what is queued, then ends the threads.
  void stop();

 private:
  void run();

  const std::size_t task_limit;  // workers plus queue places
  std::mutex mutex;
  std::condition_variable work_arrived;
  std::deque<std::function<void()>> tasks;
  std::size_t tasks_taken = 0;  // queued or running
  bool stopping = false;
  std::vector<std::thread> threads;
};

}  // namespace quillow::service
