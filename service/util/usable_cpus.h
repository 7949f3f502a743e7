// The CPUs this process may run on: under taskset or a container's CPU set
// that is fewer than the machine has, and threads beyond them only queue.
#pragma once

#include <vector>

namespace quillow::service {

// Their numbers, ascending; empty when the kernel does not say.
std::vector<int> usable_cpus();

}  // namespace quillow::service
