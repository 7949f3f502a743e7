// What /proc says of a running process: the CPU time and the memory figures
// that the benchmarks compare. Linux only, as the benchmarks are.
#pragma once

#include <sys/types.h>

#include <string_view>
#include <vector>

namespace quillow::bench {

// CPU seconds (user + system) a process and its threads used so far; 0 when
// it cannot be read.
double cpu_seconds(pid_t pid);

// A "kB" line of the process's status, such as "VmRSS:" or "VmHWM:" (the
// peak resident set); -1 when it cannot be read.
long status_kib(pid_t pid, std::string_view field);

// The direct children of a process (nginx's workers, say); empty when they
// cannot be read.
std::vector<pid_t> children_of(pid_t pid);

}  // namespace quillow::bench
