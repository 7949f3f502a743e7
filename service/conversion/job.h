// One conversion job: the images of one upload. PNG entries are ready at
// once; bitmap entries hold their RGBA until someone encodes them: the encoder
// pool in the background, or the first download that asks before the pool
// got there. Thread-safe. A job can be attached to a byte ledger (the job
// store's total) that follows every change in the bytes it holds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/codec/cpu_allowance.h"
#include "service/codec/icon_decoder.h"
#include "service/conversion/image_summary.h"
#include "service/conversion/memory_budget.h"

namespace quillow::service {

enum class PngStatus {
  Ready,        // png holds the bytes
  NoImage,      // no image with that index in this job
  Gone,         // the job was evicted or expired before the image was encoded
  TimedOut,     // another thread is still encoding it
  Failed,       // encoding failed (out of memory)
  CutOff,       // not encoded: the upload's CPU time was spent first
  Unavailable,  // the job store cannot be reached now
};

struct PngLookup {
  PngStatus status = PngStatus::NoImage;
  std::shared_ptr<const std::string> png;  // shared: a reply may outlive the job
};

class Job {
 public:
  explicit Job(std::vector<IconImage> images);
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Images decoded after the job was made, while the pool may already be
  // encoding the first ones (PNG entries, checked after the bitmaps). The
  // summaries stay in index order. Before the job is shared with a store or
  // a reply, which read summaries() unlocked.
  void add_images(std::vector<IconImage> images);

  const std::vector<ImageSummary>& summaries() const { return image_summaries; }
  // Directory indices of the images still to be encoded, largest first.
  std::vector<std::uint32_t> pending_indices() const;

  // Encodes image `index` on this thread unless someone already did or is
  // doing it (the pool's entry point). Waits up to `budget_wait` for the
  // encode budget.
  void encode(std::uint32_t index,
              std::chrono::milliseconds budget_wait = std::chrono::seconds(30));
  // The PNG of image `index`: encodes it here when nobody has started it,
  // waits up to `wait_limit` when another thread is encoding it (or for the
  // encode budget: TimedOut when that did not come).
  PngLookup png(std::uint32_t index, std::chrono::milliseconds wait_limit);

  // Told on the encoding thread, without the job's lock, each time an image
  // has been encoded (png null when that failed), with every index the image
  // serves.
  // PNGs by directory index.
  using ReadyPngs = std::vector<std::pair<std::uint32_t, std::shared_ptr<const std::string>>>;
  using EncodedListener = std::function<void(const std::vector<std::uint32_t>& indices,
                                             const std::shared_ptr<const std::string>& png)>;
  // What is ready and what is still to be encoded, and from then on
  // `listener` is told of every encoding: in one step, so that no image
  // encoded meanwhile falls between the two.
  struct EncodingSnapshot {
    std::vector<std::uint32_t> pending;  // pending or being encoded: told later
    ReadyPngs ready;
  };
  EncodingSnapshot listen_for_encodings(EncodedListener listener);
  // Each encoding first reserves its working memory here, waiting for it as
  // long as its caller waits; one that gets none leaves its image pending.
  // Set it before the job is shared; without one, encoding takes what it needs.
  void set_memory_budget(std::shared_ptr<MemoryBudget> budget);
  // The CPU time that decoding left to this job's encoding, shared with the
  // other jobs of one request; an image that finds it spent is cut off for
  // good (a download does not start it again). Set it before the job is
  // shared; without one, encoding takes what it needs.
  void set_cpu_allowance(std::shared_ptr<CpuAllowance> allowance);
  // The PNGs there are now (PNG entries, images already encoded) by index.
  ReadyPngs ready_pngs() const;

  // Bytes charged for the images plus a fixed overhead, so that many tiny
  // jobs still count. A pending image is charged the most its PNG can take
  // (at least its RGBA), an encoded one its PNG: encoding never raises the
  // charge, so a store that fits its jobs at insert time keeps fitting.
  std::int64_t held_bytes() const;
  // Adds the held bytes to `ledger` and keeps it up to date from now on.
  void attach(std::atomic<std::int64_t>& ledger);
  // Takes the held bytes off the ledger, drops the RGBA not yet encoded and
  // wakes waiting downloads. Images already encoded stay readable by whoever
  // still holds the job.
  void evict();

 private:
  enum class SlotState { Pending, Encoding, Ready, Failed, CutOff };
  struct Slot {
    std::uint32_t index = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    SlotState state = SlotState::Pending;
    std::vector<std::uint8_t> rgba;
    std::shared_ptr<const std::string> png;
    std::int64_t charged = 0;
    // An image decoded from the same entry bytes as an earlier one is served
    // by that one's slot: encoded once, charged once.
    std::optional<std::size_t> served_by;
  };

  void add_slots(std::vector<IconImage>& images);
  ReadyPngs ready_locked() const;
  Slot* find_slot(std::uint32_t index);
  // The image indices that slot `position` serves: its own and its copies'.
  std::vector<std::uint32_t> indices_served_by(std::size_t position) const;
  // Called with `lock` held on a Pending slot; encodes with the lock released.
  void encode_slot(Slot& slot, std::unique_lock<std::mutex>& lock,
                   std::chrono::milliseconds budget_wait);
  void add_held(std::int64_t delta);

  std::vector<ImageSummary> image_summaries;
  mutable std::mutex mutex;
  std::condition_variable encoded;
  std::deque<Slot> slots;  // a deque: adding keeps the slots being encoded in place
  std::int64_t held = 0;
  std::atomic<std::int64_t>* ledger = nullptr;
  bool evicted = false;
  EncodedListener encoded_listener;
  std::shared_ptr<MemoryBudget> memory_budget;
  std::shared_ptr<CpuAllowance> cpu_allowance;
};

}  // namespace quillow::service
