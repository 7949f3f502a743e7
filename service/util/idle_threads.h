// The idle threads of a pool, woken newest first. A condition variable wakes
// its waiters about in the order they began to wait, so a pool whose work
// comes one task at a time hands each task to the thread that has been idle
// longest: on this kind of machine a halted CPU with cold caches every time.
// Woken newest first, the same few threads (and CPUs) keep the work while
// the rest stay asleep. Every call is made under the pool's own mutex, whose
// lock is the one `wait` is given.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

namespace quillow::service {

class IdleThreads {
 public:
  // Waits under `lock` until `ready()` holds, checked first and after each
  // wake-up.
  template <typename Ready>
  void wait(std::unique_lock<std::mutex>& lock, Ready ready) {
    while (!ready()) {
      Waiter waiter;
      idle.push_back(&waiter);
      waiter.wake.wait(lock, [&] { return waiter.woken; });
    }
  }
  // Wakes the thread that began to wait last, if any.
  void wake_newest();
  void wake_all();

 private:
  struct Waiter {
    std::condition_variable wake;
    bool woken = false;
  };
  std::vector<Waiter*> idle;  // the newest last
};

}  // namespace quillow::service
