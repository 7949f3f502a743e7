// A deadline on the CPU time of the calling thread, for loops whose cost the
// input decides. Cheap to poll: the clock is read once every few polls.
#pragma once

#include <chrono>
#include <cstdint>

namespace quillow::service {

// This thread's CPU clock.
std::chrono::nanoseconds thread_cpu_time();

class CpuAllowance;

class CpuDeadline {
 public:
  // From now, on this thread's CPU clock; poll it from this thread only.
  explicit CpuDeadline(std::chrono::nanoseconds budget);
  // Charges `allowance` with this thread's CPU time as it goes (the rest when
  // it ends) and passes once the allowance is spent, by this thread or by
  // others: work that runs beside this one for the same request, such as its
  // images' encoding, counts against the same time.
  explicit CpuDeadline(CpuAllowance& allowance);
  ~CpuDeadline();
  CpuDeadline(const CpuDeadline&) = delete;
  CpuDeadline& operator=(const CpuDeadline&) = delete;

  // True once the budget is spent, and from then on.
  bool passed();
  // The same, reading the clock now: between costly steps, not in a loop.
  bool passed_now();
  // The CPU time this thread has spent since the deadline was set.
  std::chrono::nanoseconds spent() const;

 private:
  // Reads the clock and decides; charges the allowance when there is one.
  bool passed_at_reading();

  std::chrono::nanoseconds started;
  std::chrono::nanoseconds deadline;
  CpuAllowance* allowance = nullptr;
  std::chrono::nanoseconds charged_until{};
  std::uint32_t polls_until_reading = 0;
  bool has_passed = false;
};

}  // namespace quillow::service
