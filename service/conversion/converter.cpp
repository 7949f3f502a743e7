#include "service/conversion/converter.h"

#include <algorithm>
#include <new>
#include <span>

#include "service/codec/decode_limits.h"
#include "service/codec/icon_decoder.h"
#include "service/codec/image_source.h"
#include "service/conversion/job_id.h"

namespace quillow::service {
namespace {

// What the upload decoded, for the metrics: PNG entries are served as they
// came, bitmaps are decoded to RGBA; and the kind of file they came in.
void count_decoded(Metrics& metrics, std::span<const std::uint8_t> file_bytes, unsigned bitmaps,
                   unsigned pngs) {
  metrics.images_decoded(ImageKind::Png, pngs);
  metrics.images_decoded(ImageKind::Bitmap, bitmaps);
  metrics.images_from_source(source_kind_name(source_kind(file_bytes)), bitmaps + pngs);
}

// Whether a job's encoding may start before the job is stored: icon-sized
// images only. An image being encoded holds its pixels outside the store's
// count until it is done, which for these is a few hundred KiB per pool
// thread if the store then refuses the job.
bool all_icon_sized(const std::vector<IconImage>& bitmaps) {
  constexpr std::uint64_t kIconSizedPixels = 256 * 256;
  return std::all_of(bitmaps.begin(), bitmaps.end(), [](const IconImage& image) {
    return std::uint64_t{image.width} * image.height <= kIconSizedPixels;
  });
}

ConversionStatus status_of(StoreStatus stored) {
  switch (stored) {
    case StoreStatus::Done:
      return ConversionStatus::Done;
    case StoreStatus::TooLarge:
      return ConversionStatus::TooLarge;
    case StoreStatus::Full:
      return ConversionStatus::StoreFull;
    case StoreStatus::NotFound:
    case StoreStatus::Unavailable:
      break;
  }
  return ConversionStatus::StoreUnavailable;
}

}  // namespace

Converter::Converter(JobStore& job_store, EncoderPool& encoder_pool, Metrics& service_metrics,
                     ConverterLimits converter_limits)
    : store(job_store),
      encoders(encoder_pool),
      metrics(service_metrics),
      limits(converter_limits),
      memory(std::make_shared<MemoryBudget>(limits.memory_budget_bytes)) {
  store.share_memory_budget(memory);
}

Conversion Converter::convert(std::string_view icon,
                              const std::shared_ptr<CpuAllowance>& shared_allowance) {
  const std::span<const std::uint8_t> icon_bytes(reinterpret_cast<const std::uint8_t*>(icon.data()),
                                                 icon.size());
  // Held until the job is in the store, which from then on counts its bytes
  // (or until a refused job's images are gone: declared before them).
  std::optional<MemoryBudget::Reservation> decoding =
      memory->reserve(decode_memory_bound(icon_bytes), limits.memory_budget_wait);
  if (!decoding) return Conversion{ConversionStatus::Busy, {}, {}};
  const std::shared_ptr<CpuAllowance> allowance =
      shared_allowance ? shared_allowance : std::make_shared<CpuAllowance>(kRequestCpuLimit);
  std::shared_ptr<Job> job;
  unsigned bitmaps = 0;
  unsigned pngs = 0;
  bool encoding_started = false;
  try {
    // Charged as it goes: the bitmaps' encoding, started before the PNG
    // entries are checked, spends the same allowance meanwhile.
    CpuDeadline deadline(*allowance);
    std::vector<IconImage> png_images =
        decode_icon(icon_bytes, deadline, [&](std::vector<IconImage>& decoded) {
          bitmaps = static_cast<unsigned>(decoded.size());
          encoding_started = bitmaps != 0 && all_icon_sized(decoded);
          job = std::make_shared<Job>(std::move(decoded));
          job->set_memory_budget(memory);
          job->set_cpu_allowance(allowance);  // what decoding leaves is for its PNGs
          // Nobody knows the job's id yet, and the pool holds it only
          // weakly: a job refused below is dropped with its encoding.
          if (encoding_started) encoders.enqueue(job);
        });
    pngs = static_cast<unsigned>(png_images.size());
    job->add_images(std::move(png_images));
  } catch (const std::bad_alloc&) {
    return Conversion{ConversionStatus::OutOfMemory, {}, {}};
  }
  count_decoded(metrics, icon_bytes, bitmaps, pngs);
  Conversion conversion{ConversionStatus::Done, store.new_job_id(), {}};
  // Not a readable icon: a job with no images, which the client reports.
  if (job->summaries().empty()) return conversion;
  if (ConversionStatus stored = status_of(store.add_job(conversion.job_id, job, icon));
      stored != ConversionStatus::Done) {
    return Conversion{stored, {}, {}};
  }
  if (!encoding_started && bitmaps != 0) encoders.enqueue(job);
  // The reply needs only the image headers; the PNGs are encoded meanwhile.
  conversion.images = job->summaries();
  return conversion;
}

JobImages Converter::find_images(std::string_view job_id) {
  if (!looks_like_job_id(job_id)) return JobImages{};
  return store.find_images(std::string(job_id));
}

PngLookup Converter::find_png(std::string_view job_id, std::uint32_t index) {
  return find_png(job_id, index, limits.encode_wait);
}

PngLookup Converter::find_png(std::string_view job_id, std::uint32_t index,
                              std::chrono::milliseconds wait_limit) {
  if (!looks_like_job_id(job_id)) return PngLookup{PngStatus::NoImage, nullptr};
  return store.find_png(std::string(job_id), index, std::min(wait_limit, limits.encode_wait));
}

}  // namespace quillow::service
