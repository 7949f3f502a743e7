/*
 * Bills a scope's CPU time from two clock readings.
 */
#include "cpu_allowance.h"

#include "cpu_deadline.h"

namespace quillow::service {

CpuCharge::CpuCharge(CpuAllowance* charged) : allowance(charged) {
  if (allowance != nullptr) started = thread_cpu_time();
}

CpuCharge::~CpuCharge() {
  // Must run on the constructing thread, as each has its own clock.
  if (allowance != nullptr) allowance->charge(thread_cpu_time() - started);
}

}  // namespace quillow::service
