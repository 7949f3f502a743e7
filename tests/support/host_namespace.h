// Network namespaces as simulated hosts, seen from the test process: a scope
// that moves the calling thread into a host's namespace (sockets it opens and
// processes it starts live there) and pins it to the host's CPUs, and a
// runner for the system's network tools. Linux only.
#pragma once

#include <sched.h>

#include <string>
#include <vector>

namespace quillow::testing {

// Runs `command` (a program on PATH and its arguments) and returns its
// standard output; throws std::runtime_error, with its standard error, when
// it cannot start or exits with a failure.
std::string run_tool(const std::vector<std::string>& command);

// The CPU numbers from `first` on, `count` of them, wrapped modulo the CPUs
// this machine has, as taskset's list ("4,5"): on a smaller machine hosts
// share CPUs instead of failing to start.
std::string cpu_list(unsigned first, unsigned count);

// While it lives, the calling thread is in the network namespace `name`
// (one that `ip netns` made) and, when `cpus` is not empty, runs on those
// CPUs only; children it starts inherit both. Throws std::runtime_error when
// the namespace cannot be entered.
class HostScope {
 public:
  explicit HostScope(const std::string& name, const std::string& cpus = {});
  ~HostScope();
  HostScope(const HostScope&) = delete;
  HostScope& operator=(const HostScope&) = delete;

 private:
  int home = -1;  // the thread's own namespace, to return to
  cpu_set_t home_cpus{};
  bool pinned = false;
};

}  // namespace quillow::testing
