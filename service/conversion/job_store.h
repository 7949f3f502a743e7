// What the conversion asks of a job store: keep a new job, list its images
// and hand out their PNGs. One store lives in memory inside one process;
// another is shared by several instances, so any of them answers any
// download. The converter, the readiness check and the metrics use only this
// interface; the stores themselves are in store/.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/conversion/image_summary.h"
#include "service/conversion/job.h"
#include "service/conversion/job_id.h"
#include "service/conversion/memory_budget.h"
#include "service/metrics/store_figures.h"

namespace quillow::service {

struct JobStoreLimits {
  std::chrono::seconds time_to_live{600};
  std::int64_t capacity_bytes = 256 * 1024 * 1024;  // the memory store's cap
  // No job may take more than this share of the store, so that one upload
  // cannot empty it of everyone else's jobs. A third holds the largest job
  // an upload can make (one 4096 x 4096 bitmap) in the default store.
  double max_job_share = 1.0 / 3;
  // A job is not evicted to make room before it has been stored this long,
  // so its client can fetch every image; capped by time_to_live.
  std::chrono::seconds min_residency{10};

  std::int64_t max_job_bytes() const {
    return static_cast<std::int64_t>(static_cast<double>(capacity_bytes) * max_job_share);
  }

  friend bool operator==(const JobStoreLimits&, const JobStoreLimits&) = default;
};

enum class StoreStatus {
  Done,
  NotFound,     // unknown job: never stored, expired or evicted
  TooLarge,     // the job alone is larger than one job may take of the store
  Full,         // only jobs younger than the minimum residency could make room; retry soon
  Unavailable,  // the store cannot be reached now; worth retrying soon
};

struct JobImages {
  StoreStatus status = StoreStatus::NotFound;
  std::vector<ImageSummary> images;  // in directory order, when Done
};

class JobStore {
 public:
  virtual ~JobStore() = default;

  // The id for a new job; a store shared by several instances may have its
  // ids name the instance that took the job.
  virtual std::string new_job_id() { return make_job_id(); }
  // Keeps `job` under `id`. `icon` is the upload it was decoded from: a
  // shared store keeps it, so that an instance asked for an image that is not
  // encoded yet can encode it from there. When this returns Done, every image
  // of the job can be downloaded through the store.
  virtual StoreStatus add_job(const std::string& id, const std::shared_ptr<Job>& job,
                              std::string_view icon) = 0;
  virtual JobImages find_images(const std::string& id) = 0;
  // The PNG of image `index` of job `id`; waits up to `wait_limit` for
  // another thread that is encoding it. NoImage for an unknown job too.
  virtual PngLookup find_png(const std::string& id, std::uint32_t index,
                             std::chrono::milliseconds wait_limit) = 0;
  // False while new jobs cannot be stored (a shared store that cannot be
  // reached): the instance is not ready for traffic.
  virtual bool accepts_writes() const = 0;
  // What the metrics show of the store; read at every scrape, so it must be
  // cheap and must not fail (a store that cannot be reached reports what it
  // last knew).
  virtual StoreFigures figures() const = 0;
  // The service's budget for decoding and encoding memory, for a store that
  // decodes stored icons itself; the others ignore it.
  virtual void share_memory_budget(std::shared_ptr<MemoryBudget> /*budget*/) {}
};

}  // namespace quillow::service
