// The CPU time one request may spend, shared by every thread that works for
// it: the thread that decodes its upload, and the encoder or download
// threads that write its PNGs later. Each charges what its own CPU clock
// says a step took; work that finds the allowance spent is not started.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace quillow::service {

// Thrown by CpuAllowance::check: the work it stops is cut off, not failed.
class CpuAllowanceSpent : public std::runtime_error {
 public:
  CpuAllowanceSpent() : std::runtime_error("the request's CPU time is spent") {}
};

class CpuAllowance {
 public:
  explicit CpuAllowance(std::chrono::nanoseconds budget) : left(budget.count()) {}
  CpuAllowance(const CpuAllowance&) = delete;
  CpuAllowance& operator=(const CpuAllowance&) = delete;

  void charge(std::chrono::nanoseconds used) { left.fetch_sub(used.count()); }
  std::chrono::nanoseconds remaining() const { return std::chrono::nanoseconds(left.load()); }
  bool spent() const { return left.load() <= 0; }
  // Throws CpuAllowanceSpent once it is spent.
  void check() const {
    if (spent()) throw CpuAllowanceSpent();
  }

 private:
  std::atomic<std::int64_t> left;
};

// Charges `allowance` (when there is one) with the CPU time this thread
// spends from construction to destruction.
class CpuCharge {
 public:
  explicit CpuCharge(CpuAllowance* allowance);
  ~CpuCharge();
  CpuCharge(const CpuCharge&) = delete;
  CpuCharge& operator=(const CpuCharge&) = delete;

 private:
  CpuAllowance* allowance;
  std::chrono::nanoseconds started{};
};

}  // namespace quillow::service
