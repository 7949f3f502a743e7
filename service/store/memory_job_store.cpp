/*
 * Keeps jobs in a list ordered by age, with a map from id to list position, both guarded by one
 * mutex. The `_locked` helpers expect the caller to hold it. insert clears out expired jobs,
 * checks whether enough room can be made, evicts from the front, and only then attaches the job to
 * the shared byte ledger. Lookups hold the lock just long enough to copy the job's pointer, so
 * slow work on a job does not block the store.
 */
#include "service/store/memory_job_store.h"

#include <algorithm>
#include <utility>

namespace quillow::service {

MemoryJobStore::MemoryJobStore(JobStoreLimits store_limits, Clock store_clock)
    : limits(store_limits), clock(std::move(store_clock)) {}

MemoryJobStore::~MemoryJobStore() {
  std::lock_guard lock(mutex);
  while (!entries.empty()) evict_locked(entries.begin());
}

StoreStatus MemoryJobStore::insert(const std::string& id, std::shared_ptr<Job> job) {
  const std::int64_t incoming = job->held_bytes();
  if (incoming > limits.max_job_bytes()) return StoreStatus::TooLarge;
  std::lock_guard lock(mutex);
  // Read under the lock: with a steady clock, stored_at then never decreases along the list, which
  // expiry and eviction both rely on.
  auto now = clock();
  expire_locked(now);
  // The emplace below leaves an existing key untouched, so an older job under this id must go
  // first or the map would keep pointing at it.
  if (auto existing = by_id.find(id); existing != by_id.end()) evict_locked(existing->second);
  if (!can_make_room_locked(incoming, now)) return StoreStatus::Full;
  // Make room first, so the total never passes the cap, not even for a moment
  // (encoding only ever lowers a job's charge).
  while (!entries.empty() && ledger.load() + incoming > limits.capacity_bytes) {
    evict_locked(entries.begin());
    evicted_for_room.fetch_add(1);
  }
  // Must come before the next line, which moves `job` away and leaves it null.
  job->attach(ledger);
  entries.push_back(Entry{id, std::move(job), now});
  by_id.emplace(id, std::prev(entries.end()));
  return StoreStatus::Done;
}

// A dry run of the eviction loop in insert. With a cap of 100, 90 held and 30 incoming, room
// starts at 10; if the two oldest jobs hold 15 and 10, it grows to 25 and then 35, which is
// enough. A job exactly as old as the residency may go.
bool MemoryJobStore::can_make_room_locked(std::int64_t incoming,
                                          std::chrono::steady_clock::time_point now) const {
  const auto residency = std::min(limits.min_residency, limits.time_to_live);
  std::int64_t room = limits.capacity_bytes - ledger.load();
  // Oldest first: once one job is too young to go, so are all after it.
  for (auto entry = entries.begin(); room < incoming && entry != entries.end(); ++entry) {
    if (entry->stored_at + residency > now) return false;
    room += entry->job->held_bytes();
  }
  return room >= incoming;
}

std::shared_ptr<Job> MemoryJobStore::find(const std::string& id) {
  std::lock_guard lock(mutex);
  expire_locked(clock());
  auto found = by_id.find(id);
  return found == by_id.end() ? nullptr : found->second->job;
}

void MemoryJobStore::erase(const std::string& id) {
  std::lock_guard lock(mutex);
  if (auto found = by_id.find(id); found != by_id.end()) evict_locked(found->second);
}

StoreStatus MemoryJobStore::add_job(const std::string& id, const std::shared_ptr<Job>& job,
                                    std::string_view /*icon*/) {
  return insert(id, job);
}

JobImages MemoryJobStore::find_images(const std::string& id) {
  std::shared_ptr<Job> job = find(id);
  if (!job) return {};
  return {StoreStatus::Done, job->summaries()};
}

PngLookup MemoryJobStore::find_png(const std::string& id, std::uint32_t index,
                                   std::chrono::milliseconds wait_limit) {
  std::shared_ptr<Job> job = find(id);
  if (!job) return {PngStatus::NoImage, nullptr};
  // Runs without the store's mutex, so a wait of up to `wait_limit` does not hold up other
  // callers. The shared pointer keeps the job alive even if it is evicted meanwhile.
  return job->png(index, wait_limit);
}

std::size_t MemoryJobStore::job_count() const {
  std::lock_guard lock(mutex);
  return entries.size();
}

// Takes no lock itself, because job_count locks the mutex, which is not recursive. The figures are
// read one after another and may not describe the same instant. evicted_jobs counts only evictions
// that made room, not expiries or erasures.
StoreFigures MemoryJobStore::figures() const {
  StoreFigures figures;
  figures.held_bytes = held_bytes();
  figures.jobs = job_count();
  figures.evicted_jobs = evicted_for_room.load();
  return figures;
}

void MemoryJobStore::expire_locked(std::chrono::steady_clock::time_point now) {
  // Every job lives equally long, so the oldest one expires first.
  while (!entries.empty() && entries.front().stored_at + limits.time_to_live <= now)
    evict_locked(entries.begin());
}

// The order matters: the id used as the map key lives in the list entry, so the entry is erased
// last.
void MemoryJobStore::evict_locked(Entries::iterator entry) {
  entry->job->evict();
  by_id.erase(entry->id);
  entries.erase(entry);
}

}  // namespace quillow::service
