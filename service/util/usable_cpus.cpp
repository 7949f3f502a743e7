/*
 * Asks the kernel for the calling thread's affinity mask (pid 0) and turns its set bits into a
 * list.
 */
#include "service/util/usable_cpus.h"

#include <sched.h>

namespace quillow::service {

std::vector<int> usable_cpus() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  return cpus;
}

}  // namespace quillow::service
