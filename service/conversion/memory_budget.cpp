#include "service/conversion/memory_budget.h"

#include <utility>

namespace quillow::service {
namespace {

// Trimming walks every arena: worth it only after a sizeable amount came back.
constexpr std::size_t kTrimAfterBytes = 16 * 1024 * 1024;
// glibc keeps freed blocks below its mmap threshold in its arenas, one per
// thread that allocated them: once no decode or encode has run for a while,
// their free pages go back, so that memory settles after a burst.
constexpr std::chrono::milliseconds kQuietBeforeTrim{100};
constexpr std::chrono::milliseconds kLongestTrimWait{1000};

}  // namespace

MemoryBudget::MemoryBudget(std::size_t capacity_bytes)
    : capacity(capacity_bytes), trimmer(kQuietBeforeTrim, kLongestTrimWait) {}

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
  if (held == 0) trimmer.busy();
  held += bytes;
  return Reservation(*this, bytes);
}

std::size_t MemoryBudget::held_bytes() const {
  std::lock_guard lock(mutex);
  return held;
}

void MemoryBudget::give_back(std::size_t bytes) {
  {
    std::lock_guard lock(mutex);
    held -= bytes;
    returned_since_trim += bytes;
    if (held == 0) {
      const bool trim = returned_since_trim >= kTrimAfterBytes;
      if (trim) returned_since_trim = 0;
      trimmer.idle(trim);
    }
  }
  returned.notify_all();
}

}  // namespace quillow::service
