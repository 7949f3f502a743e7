/*
 * Asks the kernel for a socket's CPU and looks it up in the sorted list taken at construction.
 */
#include "service/http/incoming_cpu.h"

#include <sys/socket.h>

#include <algorithm>

#include "service/util/usable_cpus.h"

namespace quillow::service {

IncomingCpu::IncomingCpu() : cpus(usable_cpus()) {}

std::optional<std::size_t> IncomingCpu::position_of(int descriptor) const {
  int cpu = -1;
  socklen_t length = sizeof cpu;
  if (::getsockopt(descriptor, SOL_SOCKET, SO_INCOMING_CPU, &cpu, &length) != 0 || cpu < 0)
    return std::nullopt;
  const auto found = std::lower_bound(cpus.begin(), cpus.end(), cpu);
  if (found != cpus.end() && *found == cpu) return static_cast<std::size_t>(found - cpus.begin());
  // With cpus {2, 3, 6}, CPU 6 gives 2, while unlisted CPU 5 gives 5, past the list's end.
  return static_cast<std::size_t>(cpu);
}

}  // namespace quillow::service
