#include "service/conversion/memory_budget.h"

#include <malloc.h>

#include <utility>

namespace quillow::service {
namespace {

// Trimming walks every arena: worth it only after a sizeable amount came back.
constexpr std::size_t kTrimAfterBytes = 16 * 1024 * 1024;

}  // namespace

MemoryBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget(std::exchange(other.budget, nullptr)), held(std::exchange(other.held, 0)) {}

MemoryBudget::Reservation& MemoryBudget::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    release();
    budget = std::exchange(other.budget, nullptr);
    held = std::exchange(other.held, 0);
  }
  return *this;
}

MemoryBudget::Reservation::~Reservation() { release(); }

void MemoryBudget::Reservation::release() {
  if (budget != nullptr) budget->give_back(held);
  budget = nullptr;
  held = 0;
}

std::optional<MemoryBudget::Reservation> MemoryBudget::reserve(std::size_t bytes,
                                                               std::chrono::milliseconds wait) {
  if (bytes > capacity) return std::nullopt;
  std::unique_lock lock(mutex);
  if (!returned.wait_for(lock, wait, [&] { return capacity - held >= bytes; })) return std::nullopt;
  held += bytes;
  return Reservation(*this, bytes);
}

std::size_t MemoryBudget::held_bytes() const {
  std::lock_guard lock(mutex);
  return held;
}

void MemoryBudget::give_back(std::size_t bytes) {
  bool trim = false;
  {
    std::lock_guard lock(mutex);
    held -= bytes;
    returned_since_trim += bytes;
    trim = held == 0 && returned_since_trim >= kTrimAfterBytes;
    if (trim) returned_since_trim = 0;
  }
  returned.notify_all();
  // glibc keeps freed blocks below its mmap threshold in its arenas, one per
  // thread that allocated them: once no decode or encode is running, hand
  // their free pages back, so that memory settles after a burst.
  if (trim) malloc_trim(0);
}

}  // namespace quillow::service
