// A deadline on the CPU time of the calling thread, for loops whose cost the
// input decides. Cheap to poll: the clock is read once every few polls.
#pragma once

#include <chrono>
#include <cstdint>

namespace quillow::service {

// This thread's CPU clock.
std::chrono::nanoseconds thread_cpu_time();

class CpuDeadline {
 public:
  // From now, on this thread's CPU clock; poll it from this thread only.
  explicit CpuDeadline(std::chrono::nanoseconds budget);

  // True once the budget is spent, and from then on.
  bool passed();
  // The same, reading the clock now: between costly steps, not in a loop.
  bool passed_now();
  // The CPU time this thread has spent since the deadline was set.
  std::chrono::nanoseconds spent() const;

 private:
  std::chrono::nanoseconds started;
  std::chrono::nanoseconds deadline;
  std::uint32_t polls_until_reading = 0;
  bool has_passed = false;
};

}  // namespace quillow::service
