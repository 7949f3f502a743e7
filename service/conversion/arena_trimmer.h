// Hands the allocator's free pages back to the system once decoding and
// encoding fall quiet after a burst, from a thread of its own. Trimming walks
// every thread's arena, and the pages it hands back fault in again when work
// resumes: under a steady stream of conversions, trimming between every two
// of them cost a tenth of the service's CPU. So a trim that is due waits for
// `quiet` without work holding memory, but no longer than `longest_wait`.
// Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quillow::service {

class ArenaTrimmer {
 public:
  using Clock = std::chrono::steady_clock;

  // `trim` defaults to glibc's malloc_trim(0).
  ArenaTrimmer(std::chrono::milliseconds quiet, std::chrono::milliseconds longest_wait,
               std::function<void()> trim = {});
  ArenaTrimmer(const ArenaTrimmer&) = delete;
  ArenaTrimmer& operator=(const ArenaTrimmer&) = delete;
  ~ArenaTrimmer();

  // Work that holds memory started.
  void busy();
  // Nothing is held any more; `trim_due` when enough came back to be worth a
  // trim.
  void idle(bool trim_due);

 private:
  void run();

  const std::chrono::milliseconds quiet;
  const std::chrono::milliseconds longest_wait;
  const std::function<void()> trim;
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  bool due = false;
  bool is_idle = true;
  Clock::time_point due_since;
  Clock::time_point idle_since;
  std::thread worker;  // last: starts once everything above exists
};

}  // namespace quillow::service
