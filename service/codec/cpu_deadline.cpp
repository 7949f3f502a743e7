#include "cpu_deadline.h"

#include <ctime>

#include "cpu_allowance.h"

namespace quillow::service {
namespace {

// A poll is a decoded row or a read of a few KiB at most, and reading the
// thread's CPU clock is a system call: one in 16 polls keeps it far below 1 %.
constexpr std::uint32_t kPollsPerReading = 16;

}  // namespace

std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

CpuDeadline::CpuDeadline(std::chrono::nanoseconds budget)
    : started(thread_cpu_time()), deadline(started + budget) {}

CpuDeadline::CpuDeadline(CpuAllowance& shared)
    : started(thread_cpu_time()), deadline(started), allowance(&shared), charged_until(started) {
  has_passed = allowance->spent();
}

CpuDeadline::~CpuDeadline() {
  if (allowance != nullptr) allowance->charge(thread_cpu_time() - charged_until);
}

bool CpuDeadline::passed_at_reading() {
  const std::chrono::nanoseconds now = thread_cpu_time();
  if (allowance == nullptr) return now >= deadline;
  allowance->charge(now - charged_until);
  charged_until = now;
  return allowance->spent();
}

bool CpuDeadline::passed() {
  if (has_passed) return true;
  if (polls_until_reading > 0) {
    --polls_until_reading;
    return false;
  }
  polls_until_reading = kPollsPerReading - 1;
  has_passed = passed_at_reading();
  return has_passed;
}

bool CpuDeadline::passed_now() {
  if (!has_passed) has_passed = passed_at_reading();
  return has_passed;
}

std::chrono::nanoseconds CpuDeadline::spent() const { return thread_cpu_time() - started; }

}  // namespace quillow::service
