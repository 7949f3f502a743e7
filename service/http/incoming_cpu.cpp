#include "service/http/incoming_cpu.h"

#include <sched.h>
#include <sys/socket.h>

#include <algorithm>

namespace quillow::service {

IncomingCpu::IncomingCpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
}

std::optional<std::size_t> IncomingCpu::position_of(int descriptor) const {
  int cpu = -1;
  socklen_t length = sizeof cpu;
  if (::getsockopt(descriptor, SOL_SOCKET, SO_INCOMING_CPU, &cpu, &length) != 0 || cpu < 0)
    return std::nullopt;
  const auto found = std::lower_bound(cpus.begin(), cpus.end(), cpu);
  if (found != cpus.end() && *found == cpu) return static_cast<std::size_t>(found - cpus.begin());
  return static_cast<std::size_t>(cpu);
}

}  // namespace quillow::service
