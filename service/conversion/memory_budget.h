// The bytes that decoding and encoding may hold at once, across all threads,
// beyond what the job store holds. Work takes a reservation of the most it
// will hold before it starts and gives it back when the reservation goes, so
// that a burst of large uploads waits (or is turned away) instead of holding
// memory without bound. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

#include "service/conversion/arena_trimmer.h"

namespace quillow::service {

class MemoryBudget {
 public:
  // Move-only; gives its bytes back on destruction. The budget must outlive it.
  class Reservation {
   public:
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    ~Reservation();
    std::size_t bytes() const { return held; }

   private:
    friend class MemoryBudget;
    Reservation(MemoryBudget& owner, std::size_t bytes) : budget(&owner), held(bytes) {}
    void release();

    MemoryBudget* budget = nullptr;
    std::size_t held = 0;
  };

  explicit MemoryBudget(std::size_t capacity_bytes);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // `bytes` as soon as they fit beside what others hold, waiting up to
  // `wait` for them to give theirs back; nothing when they do not fit by
  // then, at once when they exceed the whole capacity.
  std::optional<Reservation> reserve(std::size_t bytes, std::chrono::milliseconds wait);
  std::size_t held_bytes() const;
  std::size_t capacity_bytes() const { return capacity; }

 private:
  void give_back(std::size_t bytes);

  const std::size_t capacity;
  mutable std::mutex mutex;
  std::condition_variable returned;
  std::size_t held = 0;
  std::size_t returned_since_trim = 0;
  ArenaTrimmer trimmer;
};

}  // namespace quillow::service
