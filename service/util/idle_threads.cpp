/*
 * Takes waiters off the idle list and flags them woken, since a thread never removes its own entry
 * after waking.
 */
#include "service/util/idle_threads.h"

namespace quillow::service {

void IdleThreads::wake_newest() {
  if (idle.empty()) return;
  Waiter* newest = idle.back();
  idle.pop_back();
  newest->woken = true;
  newest->wake.notify_one();
}

void IdleThreads::wake_all() {
  for (Waiter* waiter : idle) {
    waiter->woken = true;
    waiter->wake.notify_one();
  }
  idle.clear();
}

}  // namespace quillow::service
