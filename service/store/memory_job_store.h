// The in-memory job store of one process: job id -> Job. Jobs expire a fixed
// time after they were stored, and the bytes of all jobs stay below a cap:
// storing a job evicts the oldest ones until the total fits, but never one
// younger than the minimum residency. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "service/conversion/job.h"
#include "service/conversion/job_store.h"

namespace quillow::service {

class MemoryJobStore final : public JobStore {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit MemoryJobStore(JobStoreLimits limits, Clock clock = &std::chrono::steady_clock::now);
  // Evicts every job, so that threads still holding one stop feeding the ledger.
  ~MemoryJobStore() override;
  MemoryJobStore(const MemoryJobStore&) = delete;
  MemoryJobStore& operator=(const MemoryJobStore&) = delete;

  // The job's images live in the job itself: `icon` is not kept.
  StoreStatus add_job(const std::string& id, const std::shared_ptr<Job>& job,
                      std::string_view icon) override;
  JobImages find_images(const std::string& id) override;
  PngLookup find_png(const std::string& id, std::uint32_t index,
                     std::chrono::milliseconds wait_limit) override;
  // Memory always takes a job: the oldest ones make room.
  bool accepts_writes() const override { return true; }
  StoreFigures figures() const override;

  // Stores `job` under `id`, evicting the oldest jobs as needed. Nothing is
  // stored or evicted when the job is larger than its share of the store
  // (TooLarge) or when only young jobs could make room for it (Full).
  [[nodiscard]] StoreStatus insert(const std::string& id, std::shared_ptr<Job> job);
  // The job, or null when it is unknown, expired or evicted.
  std::shared_ptr<Job> find(const std::string& id);
  // Drops the job now, as if it had expired.
  void erase(const std::string& id);

  std::int64_t held_bytes() const { return ledger.load(); }
  std::size_t job_count() const;

 private:
  struct Entry {
    std::string id;
    std::shared_ptr<Job> job;
    std::chrono::steady_clock::time_point stored_at;
  };
  using Entries = std::list<Entry>;  // oldest first: the order of both expiry and eviction

  void expire_locked(std::chrono::steady_clock::time_point now);
  bool can_make_room_locked(std::int64_t incoming, std::chrono::steady_clock::time_point now) const;
  void evict_locked(Entries::iterator entry);

  const JobStoreLimits limits;
  const Clock clock;
  mutable std::mutex mutex;
  Entries entries;
  std::unordered_map<std::string, Entries::iterator> by_id;
  std::atomic<std::int64_t> ledger{0};
  std::atomic<std::uint64_t> evicted_for_room{0};
};

}  // namespace quillow::service
