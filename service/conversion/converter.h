// The conversion service behind every route that takes icons: decode an
// upload within the memory budget, store its job and start its PNGs on the
// encoder pool; find a stored job's images and PNGs. It owns the budget that
// decoding and encoding share, and hands it to the store and to every job.
// It answers in its own terms (ConversionStatus); what that means in HTTP is
// the routes' business.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/conversion/encoder_pool.h"
#include "service/conversion/image_summary.h"
#include "service/conversion/job_store.h"
#include "service/conversion/memory_budget.h"
#include "service/metrics/metrics.h"

namespace quillow::service {

struct ConverterLimits {
  // What decoding and encoding may hold at once beyond the job store: room
  // for the largest upload's pixels and a little more.
  std::size_t memory_budget_bytes = 88 * 1024 * 1024;
  // How long an upload waits for that memory before it is turned away.
  std::chrono::milliseconds memory_budget_wait{2000};
  // How long a download waits for another thread that is encoding its image.
  std::chrono::milliseconds encode_wait{10000};

  friend bool operator==(const ConverterLimits&, const ConverterLimits&) = default;
};

enum class ConversionStatus {
  Done,              // stored; no images when the bytes are no icon
  Busy,              // the memory budget had no room in time
  OutOfMemory,       // decoding ran out of memory
  TooLarge,          // the job alone is larger than one job may take of the store
  StoreFull,         // only young jobs could make room
  StoreUnavailable,  // the store cannot be reached now
};

// One uploaded icon turned into a stored job: its id and images when Done.
struct Conversion {
  ConversionStatus status = ConversionStatus::Done;
  std::string job_id;
  std::vector<ImageSummary> images;
};

class Converter {
 public:
  // Shares the memory budget with `store`. All three must outlive it.
  Converter(JobStore& store, EncoderPool& encoders, Metrics& metrics, ConverterLimits limits);

  // Decodes `icon`, stores its job and starts encoding its PNGs, decoding
  // and encoding within `allowance` when given (shared by the files of one
  // request), else within one request's CPU time of its own.
  Conversion convert(std::string_view icon, const std::shared_ptr<CpuAllowance>& allowance = {});
  // A stored job's images; NotFound for an id that is no job id too.
  JobImages find_images(std::string_view job_id);
  // One image's PNG, waiting for an encoder as a download does; NoImage for
  // an id that is no job id.
  PngLookup find_png(std::string_view job_id, std::uint32_t index);
  // The same, waiting at most `wait_limit` (at most the download's wait).
  PngLookup find_png(std::string_view job_id, std::uint32_t index,
                     std::chrono::milliseconds wait_limit);
  // How long a download waits for its PNG.
  std::chrono::milliseconds encode_wait() const { return limits.encode_wait; }
  // False while the store takes no new jobs.
  bool ready() const { return store.accepts_writes(); }

  const std::shared_ptr<MemoryBudget>& memory_budget() const { return memory; }

 private:
  JobStore& store;
  EncoderPool& encoders;
  Metrics& metrics;
  const ConverterLimits limits;
  // Shared with the jobs, which reserve their encoding from it for as long as they live.
  const std::shared_ptr<MemoryBudget> memory;
};

}  // namespace quillow::service
