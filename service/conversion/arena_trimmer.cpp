/*
 * Callers only record state under the mutex; the worker sleeps until a trim is due, then rechecks
 * flags and times after each wake until it may trim.
 */
#include "service/conversion/arena_trimmer.h"

#include <malloc.h>

#include <algorithm>

namespace quillow::service {

ArenaTrimmer::ArenaTrimmer(std::chrono::milliseconds quiet_for, std::chrono::milliseconds longest,
                           std::function<void()> trimming)
    : quiet(quiet_for),
      longest_wait(longest),
      trim(trimming ? std::move(trimming) : [] { malloc_trim(0); }),
      worker([this] { run(); }) {}

ArenaTrimmer::~ArenaTrimmer() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  worker.join();
}

void ArenaTrimmer::busy() {
  std::lock_guard lock(mutex);
  is_idle = false;
}

void ArenaTrimmer::idle(bool trim_due) {
  const Clock::time_point now = Clock::now();
  bool wake = false;
  {
    std::lock_guard lock(mutex);
    is_idle = true;
    idle_since = now;
    // A trim already due keeps its first due_since, so repeated calls can't push back the longest
    // wait.
    if (trim_due && !due) {
      due = true;
      due_since = now;
      wake = true;  // the worker times the wait from here on
    }
  }
  if (wake) changed.notify_one();
}

void ArenaTrimmer::run() {
  std::unique_lock lock(mutex);
  while (true) {
    changed.wait(lock, [&] { return stopping || due; });
    if (stopping) return;
    const Clock::time_point now = Clock::now();
    if ((is_idle && now - idle_since >= quiet) || now - due_since >= longest_wait) {
      // Cleared before unlocking, so a request arriving during the trim stays due for another
      // round.
      due = false;
      lock.unlock();
      trim();
      lock.lock();
      continue;
    }
    // While busy, this looks again after `quiet`, as busy() wakes nobody. With quiet 2 s and
    // longest_wait 10 s, due at 0 and idle since 9, it wakes at 10, not 11.
    const Clock::time_point lull_ends = (is_idle ? idle_since : now) + quiet;
    changed.wait_until(lock, std::min(lull_ends, due_since + longest_wait));
  }
}

}  // namespace quillow::service
