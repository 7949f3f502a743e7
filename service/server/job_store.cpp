#include "service/server/job_store.h"

#include <utility>

namespace quillow::service {

JobStore::JobStore(JobStoreLimits store_limits, Clock store_clock)
    : limits(store_limits), clock(std::move(store_clock)) {}

JobStore::~JobStore() {
  std::lock_guard lock(mutex);
  while (!entries.empty()) evict_locked(entries.begin());
}

bool JobStore::insert(const std::string& id, std::shared_ptr<Job> job) {
  if (job->held_bytes() > limits.capacity_bytes) return false;
  std::lock_guard lock(mutex);
  auto now = clock();
  expire_locked(now);
  if (auto existing = by_id.find(id); existing != by_id.end()) evict_locked(existing->second);
  // Make room first, so the total never passes the cap, not even for a moment
  // (encoding only ever lowers a job's charge).
  const std::int64_t incoming = job->held_bytes();
  while (!entries.empty() && ledger.load() + incoming > limits.capacity_bytes)
    evict_locked(entries.begin());
  job->attach(ledger);
  entries.push_back(Entry{id, std::move(job), now + limits.time_to_live});
  by_id.emplace(id, std::prev(entries.end()));
  return true;
}

std::shared_ptr<Job> JobStore::find(const std::string& id) {
  std::lock_guard lock(mutex);
  expire_locked(clock());
  auto found = by_id.find(id);
  return found == by_id.end() ? nullptr : found->second->job;
}

std::size_t JobStore::job_count() const {
  std::lock_guard lock(mutex);
  return entries.size();
}

void JobStore::expire_locked(std::chrono::steady_clock::time_point now) {
  // Every job lives equally long, so the oldest one expires first.
  while (!entries.empty() && entries.front().expires_at <= now) evict_locked(entries.begin());
}

void JobStore::evict_locked(Entries::iterator entry) {
  entry->job->evict();
  by_id.erase(entry->id);
  entries.erase(entry);
}

}  // namespace quillow::service
