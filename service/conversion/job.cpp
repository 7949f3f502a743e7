#include "service/conversion/job.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "service/codec/png_encoder.h"

namespace quillow::service {
namespace {

// Bookkeeping a job costs beyond its image bytes (map node, strings, slots),
// rounded up, so the byte cap also bounds the number of jobs.
constexpr std::int64_t kJobOverheadBytes = 512;
constexpr std::int64_t kSlotOverheadBytes = 128;

// The largest PNG an RGBA image can become: its filtered rows (one filter
// byte each) stored without compression, with generous room for the zlib
// and deflate block framing and the chunks around them.
std::int64_t png_size_bound(std::uint32_t width, std::uint32_t height) {
  std::int64_t filtered = std::int64_t{height} * (std::int64_t{width} * 4 + 1);
  return filtered + filtered / 256 + 1024;
}

}  // namespace

Job::Job(std::vector<IconImage> images) {
  held = kJobOverheadBytes;
  add_slots(images);
}

void Job::add_images(std::vector<IconImage> images) {
  std::lock_guard lock(mutex);
  add_slots(images);
  std::stable_sort(
      image_summaries.begin(), image_summaries.end(),
      [](const ImageSummary& left, const ImageSummary& right) { return left.index < right.index; });
}

void Job::add_slots(std::vector<IconImage>& images) {
  image_summaries.reserve(image_summaries.size() + images.size());
  for (IconImage& image : images) {
    image_summaries.push_back(
        {image.index, image.width, image.height, image.bit_depth, std::move(image.group)});
    Slot slot;
    slot.index = image.index;
    slot.width = image.width;
    slot.height = image.height;
    if (image.same_bytes_as != image.index) {
      for (std::size_t earlier = 0; earlier < slots.size(); ++earlier) {
        if (slots[earlier].index == image.same_bytes_as && !slots[earlier].served_by)
          slot.served_by = earlier;
      }
    }
    if (slot.served_by) {
      slot.state = SlotState::Ready;  // never encoded itself; its pixels are dropped here
    } else if (!image.png_bytes.empty()) {
      // The entry's own PNG is what the user gets: no re-encoding.
      slot.png = std::make_shared<const std::string>(std::move(image.png_bytes));
      slot.state = SlotState::Ready;
      slot.charged = static_cast<std::int64_t>(slot.png->size());
    } else {
      slot.rgba = std::move(image.rgba);
      slot.charged = png_size_bound(slot.width, slot.height);
    }
    add_held(slot.charged + kSlotOverheadBytes);
    slots.push_back(std::move(slot));
  }
}

std::vector<std::uint32_t> Job::pending_indices() const {
  std::lock_guard lock(mutex);
  std::vector<const Slot*> pending;
  for (const Slot& slot : slots) {
    if (slot.state == SlotState::Pending) pending.push_back(&slot);
  }
  // The client fetches in list order, small images first as a rule: the
  // largest, which takes longest, is started first so it is ready in time,
  // while downloads that arrive early encode the small ones themselves.
  std::stable_sort(pending.begin(), pending.end(), [](const Slot* left, const Slot* right) {
    return std::uint64_t{left->width} * left->height > std::uint64_t{right->width} * right->height;
  });
  std::vector<std::uint32_t> indices;
  for (const Slot* slot : pending) indices.push_back(slot->index);
  return indices;
}

Job::Slot* Job::find_slot(std::uint32_t index) {
  for (Slot& slot : slots) {
    if (slot.index == index) return slot.served_by ? &slots[*slot.served_by] : &slot;
  }
  return nullptr;
}

void Job::encode(std::uint32_t index, std::chrono::milliseconds budget_wait) {
  std::unique_lock lock(mutex);
  Slot* slot = find_slot(index);
  if (slot != nullptr && slot->state == SlotState::Pending && !evicted)
    encode_slot(*slot, lock, budget_wait);
}

PngLookup Job::png(std::uint32_t index, std::chrono::milliseconds wait_limit) {
  std::unique_lock lock(mutex);
  Slot* slot = find_slot(index);
  if (slot == nullptr) return {PngStatus::NoImage, nullptr};
  if (slot->state == SlotState::Pending && !evicted) encode_slot(*slot, lock, wait_limit);
  encoded.wait_for(lock, wait_limit, [&] { return slot->state != SlotState::Encoding; });
  switch (slot->state) {
    case SlotState::Ready:
      return {PngStatus::Ready, slot->png};
    case SlotState::Failed:
      return {PngStatus::Failed, nullptr};
    case SlotState::CutOff:
      return {PngStatus::CutOff, nullptr};
    case SlotState::Encoding:
      return {PngStatus::TimedOut, nullptr};
    case SlotState::Pending:
      if (!evicted) return {PngStatus::TimedOut, nullptr};  // no encode budget in time
      break;
  }
  return {PngStatus::Gone, nullptr};
}

void Job::encode_slot(Slot& slot, std::unique_lock<std::mutex>& lock,
                      std::chrono::milliseconds budget_wait) {
  slot.state = SlotState::Encoding;
  std::vector<std::uint8_t> rgba = std::move(slot.rgba);
  lock.unlock();
  SlotState outcome = SlotState::Ready;
  std::shared_ptr<const std::string> png;
  if (cpu_allowance && cpu_allowance->spent()) {
    outcome = SlotState::CutOff;  // not worth waiting for memory
  } else {
    std::optional<MemoryBudget::Reservation> working_memory;
    if (memory_budget) {
      working_memory =
          memory_budget->reserve(encode_working_bytes(slot.width, slot.height), budget_wait);
      if (!working_memory) {
        lock.lock();
        slot.state = SlotState::Pending;
        if (!evicted) slot.rgba = std::move(rgba);  // an evicted job drops what it did not encode
        encoded.notify_all();
        return;
      }
    }
    try {
      png = std::make_shared<const std::string>(
          encode_png_rgba(rgba.data(), slot.width, slot.height, cpu_allowance.get()));
    } catch (const CpuAllowanceSpent&) {
      outcome = SlotState::CutOff;
    } catch (const std::exception&) {
      // Out of memory, say: fails this one image; the service and the other
      // images go on (a pool thread must not die of it).
      outcome = SlotState::Failed;
    }
    working_memory.reset();  // given back before anyone is told the image is ready
  }
  std::vector<std::uint8_t>().swap(rgba);  // a cut-off image's pixels go too
  lock.lock();
  std::int64_t charged_before = slot.charged;
  slot.state = outcome;
  if (png) {
    slot.png = std::move(png);
    slot.charged = static_cast<std::int64_t>(slot.png->size());
  } else {
    slot.charged = 0;
  }
  add_held(slot.charged - charged_before);
  encoded.notify_all();
  if (encoded_listener) {
    std::size_t position = 0;
    while (&slots[position] != &slot) ++position;
    std::vector<std::uint32_t> indices = indices_served_by(position);
    std::shared_ptr<const std::string> result = slot.png;
    lock.unlock();
    encoded_listener(indices, result);
    lock.lock();
  }
}

std::vector<std::uint32_t> Job::indices_served_by(std::size_t position) const {
  std::vector<std::uint32_t> indices{slots[position].index};
  for (const Slot& slot : slots) {
    if (slot.served_by == position) indices.push_back(slot.index);
  }
  return indices;
}

void Job::set_memory_budget(std::shared_ptr<MemoryBudget> budget) {
  std::lock_guard lock(mutex);
  memory_budget = std::move(budget);
}

void Job::set_cpu_allowance(std::shared_ptr<CpuAllowance> allowance) {
  std::lock_guard lock(mutex);
  cpu_allowance = std::move(allowance);
}

Job::EncodingSnapshot Job::listen_for_encodings(EncodedListener listener) {
  std::lock_guard lock(mutex);
  encoded_listener = std::move(listener);
  // Images being encoded now are told to the listener when done, like the
  // pending ones.
  EncodingSnapshot snapshot{{}, ready_locked()};
  for (const Slot& slot : slots) {
    if (slot.state == SlotState::Pending || slot.state == SlotState::Encoding)
      snapshot.pending.push_back(slot.index);
  }
  return snapshot;
}

Job::ReadyPngs Job::ready_pngs() const {
  std::lock_guard lock(mutex);
  return ready_locked();
}

Job::ReadyPngs Job::ready_locked() const {
  ReadyPngs ready;
  for (const Slot& slot : slots) {
    const Slot& source = slot.served_by ? slots[*slot.served_by] : slot;
    if (source.state == SlotState::Ready && source.png) ready.emplace_back(slot.index, source.png);
  }
  return ready;
}

void Job::add_held(std::int64_t delta) {
  held += delta;
  if (ledger != nullptr) ledger->fetch_add(delta);
}

std::int64_t Job::held_bytes() const {
  std::lock_guard lock(mutex);
  return held;
}

void Job::attach(std::atomic<std::int64_t>& new_ledger) {
  std::lock_guard lock(mutex);
  ledger = &new_ledger;
  ledger->fetch_add(held);
}

void Job::evict() {
  std::lock_guard lock(mutex);
  if (ledger != nullptr) ledger->fetch_sub(held);
  ledger = nullptr;
  evicted = true;
  for (Slot& slot : slots) {
    if (slot.state == SlotState::Pending) {
      held -= slot.charged;
      slot.charged = 0;
      std::vector<std::uint8_t>().swap(slot.rgba);
    }
  }
  encoded.notify_all();
}

}  // namespace quillow::service
