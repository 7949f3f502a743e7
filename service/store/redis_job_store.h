// The job store that several instances share: jobs live in Redis, so any
// instance answers any download of a job another one took in. Per job, under
// one hash tag so that a Redis Cluster keeps them on one node:
//   quillow:{<id>}:images   the image list; its expiry is the job's
//   quillow:{<id>}:icon     the uploaded icon (stored_icon.h), until every PNG is stored
//   quillow:{<id>}:png:<i>  image i's PNG, once it exists
// The upload's images, icon and ready PNGs are written in one transaction
// before the upload is answered; the encoder pool's PNGs follow in batches
// from a thread of their own, so that no encoder waits on a round trip. The
// instance that took a job also keeps it in memory until each image has
// been fetched once, and answers those downloads without asking Redis; its
// job ids may begin with a prefix of its own, by which a balancer sends it
// those downloads. An instance asked for a PNG that is not in Redis yet
// waits a little for it, then encodes it from the stored icon. Expiry is Redis's
// (the keys carry the job's time to live); so is the memory cap (maxmemory
// and its eviction policy).
//
// Every Redis call is bounded in time. When Redis cannot be reached the
// store says Unavailable at once, without trying, logs that once, and a
// background probe reconnects as soon as Redis answers again.
//
// With Sentinels the store asks them for the primary, and asks again when
// the primary fails or turns out to be a replica (READONLY): a call made
// during a failover waits, up to failover_wait, for the Sentinels to name a
// primary it can reach, so that a promotion costs a pause instead of errors.
// When no Sentinel answers either, the store is unreachable as above.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "service/conversion/job_store.h"
#include "service/log/service_log.h"
#include "service/store/batching_queue.h"
#include "service/store/memory_job_store.h"
#include "service/store/redis_connection.h"
#include "service/store/redis_primary.h"

namespace quillow::service {

struct RedisStoreOptions {
  RedisLocation location;
  // The service's store limits. The time to live is the expiry of a job's
  // keys; the cap, the job share and the minimum residency apply to the jobs
  // this instance still holds in memory while it encodes their PNGs (a job
  // not held there is encoded from Redis by its downloads).
  JobStoreLimits limits;
  RedisTimeouts timeouts;
  // How long a download waits for the PNG that the instance which took the
  // upload is encoding, before it encodes the image itself from the icon.
  std::chrono::milliseconds owner_encode_wait{100};
  // Begins every job id this instance makes (is_job_id_prefix); empty: none.
  std::string job_id_prefix;
  std::chrono::milliseconds probe_interval{250};
  // How long a call waits for the Sentinels to name a primary it can reach
  // (a promotion takes some 2.5 s with deploy/'s Sentinel settings).
  std::chrono::milliseconds failover_wait{5000};
  std::FILE* log = stderr;
  LogFormat log_format = LogFormat::Text;  // the service's, so its log stays one format
};

class RedisJobStore final : public JobStore {
 public:
  // Tries Redis once before returning (bounded by the connect time-out), so
  // that a service started beside a running Redis is ready at once.
  explicit RedisJobStore(RedisStoreOptions options);
  ~RedisJobStore() override;
  RedisJobStore(const RedisJobStore&) = delete;
  RedisJobStore& operator=(const RedisJobStore&) = delete;

  std::string new_job_id() override { return make_job_id(options.job_id_prefix); }
  StoreStatus add_job(const std::string& id, const std::shared_ptr<Job>& job,
                      std::string_view icon) override;
  JobImages find_images(const std::string& id) override;
  PngLookup find_png(const std::string& id, std::uint32_t index,
                     std::chrono::milliseconds wait_limit) override;
  bool accepts_writes() const override { return reachable.load(); }
  // Set before the store is used; an image encoded from the stored icon
  // reserves its decoding and encoding from it.
  void share_memory_budget(std::shared_ptr<MemoryBudget> budget) override {
    memory = std::move(budget);
  }
  // This instance's share: the jobs it still holds in memory, until their
  // PNGs are in Redis and each image has been fetched once. What Redis
  // holds for all instances is Redis's to report (INFO), and a scrape must
  // not wait on the network.
  StoreFigures figures() const override { return local.figures(); }

 private:
  struct OwnedJob;
  struct PngWrite {
    std::string id;
    std::vector<std::uint32_t> indices;
    std::shared_ptr<const std::string> png;
    std::shared_ptr<OwnedJob> owned;
  };

  // Runs the commands on a pooled connection. Empty when Redis is known to
  // be down, the exchange failed (which marks it down) or Redis refused any
  // of the commands (which it logs): every caller treats a refusal as a
  // failure, so the replies it sees hold no error.
  std::vector<RedisReply> exchange(const std::vector<std::vector<std::string_view>>& commands);
  // The same after the primary failed with `reason`: with Sentinels, until
  // they name one that answers or failover_wait runs out.
  std::vector<RedisReply> exchange_after_failure(
      const std::vector<std::vector<std::string_view>>& commands, std::string reason);
  // The replies, or nothing when Redis refused one of the commands (logged).
  std::vector<RedisReply> accepted(std::vector<RedisReply> replies);
  // A pooled connection to the current primary, or a new one; closed, with
  // why in `error`, when it cannot be opened.
  RedisConnection take_connection(std::string& error);
  RedisEndpoint current_primary() const;
  // Talks to `named` from now on; the pool's connections went elsewhere.
  void follow(const RedisEndpoint& named);
  void give_back(RedisConnection connection);
  void report(LogLevel level, const std::string& message) const;
  void mark_unreachable(const std::string& reason);
  void mark_reachable();
  void probe_until_stopped();
  bool probe(RedisConnection& connection);

  // One round trip for the whole batch, one more for the icons of the jobs
  // it completes.
  void write_pngs(std::vector<PngWrite>& batch);
  // Counts one of the job's PNGs as written (or not); true when it was the last.
  bool count_written(OwnedJob& owned, bool written);
  // An image of a job taken here was encoded (png null: it failed).
  void take_encoded(const std::string& id, const std::shared_ptr<OwnedJob>& owned,
                    const std::vector<std::uint32_t>& indices,
                    const std::shared_ptr<const std::string>& png);
  // Counts image `index` of an owned job as fetched from here.
  void count_fetched(const std::string& id, std::uint32_t index);
  // Lets the job go from memory once it owes nothing: every PNG written,
  // every image fetched. Redis serves it from then on.
  void release_if_settled(const std::string& id);
  // Forgets owned jobs that memory dropped meanwhile (expired or evicted).
  void forget_dropped_jobs();
  PngLookup encode_from_icon(const std::string& id, std::uint32_t index,
                             std::chrono::milliseconds wait_limit);

  const RedisStoreOptions options;
  RedisPrimaryLocator locator;
  mutable std::mutex primary_mutex;
  RedisEndpoint primary;
  MemoryJobStore local;  // the jobs this instance took, until they are settled
  std::mutex owned_mutex;
  std::unordered_map<std::string, std::shared_ptr<OwnedJob>> owned_jobs;
  std::shared_ptr<MemoryBudget> memory;
  std::atomic<bool> reachable{true};
  std::atomic<bool> error_logged{false};

  std::mutex pool_mutex;
  std::vector<RedisConnection> idle;

  std::mutex probe_mutex;
  std::condition_variable probe_wake;
  bool stopping = false;
  std::thread prober;
  // PNGs waiting for Redis at most: past that, with a Redis that falls
  // behind, a PNG is not written, and its icon stays in Redis for whichever
  // instance is asked for the image to encode it again.
  static constexpr std::size_t kPngWriteQueueBytes = std::size_t{64} << 20;
  // Last: drains its queue while everything above still exists.
  BatchingQueue<PngWrite> png_writes{[this](std::vector<PngWrite>& batch) { write_pngs(batch); },
                                     kPngWriteQueueBytes};
};

}  // namespace quillow::service
