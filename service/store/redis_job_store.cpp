#include "service/store/redis_job_store.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "service/codec/cpu_allowance.h"
#include "service/codec/decode_limits.h"
#include "service/codec/icon_decoder.h"
#include "service/log/service_log.h"
#include "service/store/stored_icon.h"
#include "service/util/decimal.h"

namespace quillow::service {
namespace {

constexpr char kKeyPrefix[] = "quillow:{";
// A download looks for the PNG another instance is encoding after the
// first pause, each pause twice the last up to the longest: the PNG mostly
// lands within a millisecond or two, and a wait that runs its whole course
// costs Redis some fifteen looks instead of one every millisecond.
constexpr std::chrono::milliseconds kOwnerPollFirst{1};
constexpr std::chrono::milliseconds kOwnerPollLongest{8};
// A stored icon that would unpack to more is damaged: no upload is as large
// (programs, the largest, are capped at 32 MiB).
constexpr std::size_t kLargestStoredIcon = std::size_t{64} << 20;
// How often a call waiting out a failover asks the Sentinels again.
constexpr std::chrono::milliseconds kFailoverPollInterval{100};

std::string job_key(const std::string& id, std::string_view part) {
  return kKeyPrefix + id + "}:" + std::string(part);
}
std::string images_key(const std::string& id) { return job_key(id, "images"); }
std::string icon_key(const std::string& id) { return job_key(id, "icon"); }
std::string png_key(const std::string& id, std::uint32_t index) {
  return job_key(id, "png:" + std::to_string(index));
}

// A PNG that arrives after the upload takes the job's remaining lifetime, so
// all keys of a job go together; after the job is gone it is not written.
// NX: another instance may have stored the same bytes already.
constexpr char kSetWhileJobLives[] =
    "local ttl = redis.call('PTTL', KEYS[1])\n"
    "if ttl <= 0 then return 0 end\n"
    "for i = 2, #KEYS do redis.call('SET', KEYS[i], ARGV[1], 'PX', ttl, 'NX') end\n"
    "return 1\n";

// One line per image: "index width height bit_depth", then " group" when
// the image has one (a caption holds no control characters).
std::string images_text(const std::vector<ImageSummary>& images) {
  std::string text;
  for (const ImageSummary& image : images) {
    text += std::to_string(image.index) + ' ' + std::to_string(image.width) + ' ' +
            std::to_string(image.height) + ' ' + std::to_string(image.bit_depth);
    if (!image.group.empty()) text += ' ' + image.group;
    text += '\n';
  }
  return text;
}

// Nothing when the text is not what images_text writes.
std::optional<std::vector<ImageSummary>> parse_images_text(std::string_view text) {
  std::vector<ImageSummary> images;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    std::uint32_t fields[4] = {};
    for (std::uint32_t& field : fields) {
      std::size_t space = line.find(' ');
      std::optional<std::uint64_t> value = parse_decimal(line.substr(0, space), UINT32_MAX);
      if (!value) return std::nullopt;
      field = static_cast<std::uint32_t>(*value);
      line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    }
    images.push_back({fields[0], fields[1], fields[2], fields[3], std::string(line)});
  }
  return images;
}

// The first error among the replies and the replies inside arrays (EXEC
// answers a transaction with one), or null.
const redisReply* first_error(const std::vector<RedisReply>& replies) {
  for (const RedisReply& reply : replies) {
    if (is_error(*reply)) return reply.get();
    for (std::size_t i = 0; reply->type == REDIS_REPLY_ARRAY && i < reply->elements; ++i) {
      if (is_error(*reply->element[i])) return reply->element[i];
    }
  }
  return nullptr;
}

// A replica refuses writes with READONLY: the server that was the primary
// has been demoted, and the Sentinels know the new one.
bool names_a_replica(const std::vector<RedisReply>& replies) {
  const redisReply* error = first_error(replies);
  return error != nullptr && std::string_view(error->str, error->len).starts_with("READONLY");
}

}  // namespace

// What this instance still owes a job it took: PNGs to write to Redis, and
// images whose first download has not come yet.
struct RedisJobStore::OwnedJob {
  // False for an image another instance's job needed from here: the icon
  // is that instance's to delete.
  bool took_upload = true;
  std::mutex mutex;
  std::size_t unwritten = 0;
  bool write_failed = false;
  std::vector<std::uint32_t> unfetched;
  // Images encoded before the job's keys were in Redis (the pool may start
  // before the job is stored): written once they are.
  bool stored = false;
  using Encodings =
      std::vector<std::pair<std::vector<std::uint32_t>, std::shared_ptr<const std::string>>>;
  Encodings encoded_early;
};

RedisJobStore::RedisJobStore(RedisStoreOptions store_options)
    : options(std::move(store_options)),
      locator(options.location, options.timeouts),
      local(options.limits) {
  std::string error;
  if (std::optional<RedisEndpoint> named = locator.locate(error)) {
    primary = *named;
    RedisConnection first = take_connection(error);
    if (!first.is_open()) mark_unreachable(error);
    if (first.is_open() && probe(first)) give_back(std::move(first));
  } else {
    mark_unreachable(error);
  }
  prober = std::thread([this] { probe_until_stopped(); });
}

RedisJobStore::~RedisJobStore() {
  {
    std::lock_guard lock(probe_mutex);
    stopping = true;
  }
  probe_wake.notify_all();
  prober.join();
}

StoreStatus RedisJobStore::add_job(const std::string& id, const std::shared_ptr<Job>& job,
                                   std::string_view icon) {
  if (!reachable.load()) return StoreStatus::Unavailable;
  const std::string lifetime = std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(options.limits.time_to_live).count());
  const std::string images = images_text(job->summaries());
  // Kept here until settled: this instance's own downloads, which a
  // balancer sends here by the id's prefix, need no round trip, and one
  // that comes while the pool encodes waits for that encoding instead of
  // repeating it. If a PNG could not be written, the icon stays in Redis so
  // that another instance can encode the image again.
  auto owned = std::make_shared<OwnedJob>();
  const Job::EncodingSnapshot snapshot =
      job->listen_for_encodings([this, id, owned](const std::vector<std::uint32_t>& indices,
                                                  const std::shared_ptr<const std::string>& png) {
        {
          std::lock_guard lock(owned->mutex);
          if (!owned->stored) {
            owned->encoded_early.emplace_back(indices, png);
            return;
          }
        }
        take_encoded(id, owned, indices, png);
      });
  const std::vector<std::uint32_t>& pending = snapshot.pending;
  const auto& ready = snapshot.ready;

  std::vector<std::string> keys;  // the commands below point into these
  keys.reserve(ready.size() + 2);
  keys.push_back(images_key(id));
  std::vector<std::vector<std::string_view>> commands;
  commands.push_back({"MULTI"});
  commands.push_back({"SET", keys.back(), images, "PX", lifetime});
  std::string packed_icon;
  if (!pending.empty()) {
    keys.push_back(icon_key(id));
    packed_icon = pack_stored_icon(icon);
    commands.push_back({"SET", keys.back(), packed_icon, "PX", lifetime});
  }
  for (const auto& [index, png] : ready) {
    keys.push_back(png_key(id, index));
    commands.push_back({"SET", keys.back(), *png, "PX", lifetime});
  }
  commands.push_back({"EXEC"});
  std::vector<RedisReply> replies = exchange(commands);
  if (replies.empty() || replies.back()->type != REDIS_REPLY_ARRAY) return StoreStatus::Unavailable;

  owned->unwritten = pending.size();
  for (const ImageSummary& image : job->summaries()) owned->unfetched.push_back(image.index);
  // Too large to keep, or only young jobs here: downloads are served from Redis.
  if (local.insert(id, job) == StoreStatus::Done) {
    std::lock_guard lock(owned_mutex);
    owned_jobs[id] = owned;
  }
  OwnedJob::Encodings early;
  {
    std::lock_guard lock(owned->mutex);
    owned->stored = true;
    early.swap(owned->encoded_early);
  }
  for (const auto& [indices, png] : early) take_encoded(id, owned, indices, png);
  return StoreStatus::Done;
}

void RedisJobStore::take_encoded(const std::string& id, const std::shared_ptr<OwnedJob>& owned,
                                 const std::vector<std::uint32_t>& indices,
                                 const std::shared_ptr<const std::string>& png) {
  // A PNG not written (none, or no room to queue it) keeps the icon in
  // Redis, so that another instance can encode the image again.
  const bool queued = png && png_writes.push({id, indices, png, owned}, png->size());
  if (!queued && count_written(*owned, false)) release_if_settled(id);
}

JobImages RedisJobStore::find_images(const std::string& id) {
  if (JobImages held = local.find_images(id); held.status == StoreStatus::Done) return held;
  const std::string key = images_key(id);
  std::vector<RedisReply> replies = exchange({{"GET", key}});
  if (replies.empty()) return {StoreStatus::Unavailable, {}};
  if (is_nil(*replies[0])) return {};
  std::optional<std::vector<ImageSummary>> images = parse_images_text(reply_text(*replies[0]));
  if (!images) return {};
  return {StoreStatus::Done, std::move(*images)};
}

PngLookup RedisJobStore::find_png(const std::string& id, std::uint32_t index,
                                  std::chrono::milliseconds wait_limit) {
  if (std::shared_ptr<Job> job = local.find(id)) {
    PngLookup lookup = job->png(index, wait_limit);
    if (lookup.status == PngStatus::Ready) count_fetched(id, index);
    if (lookup.status != PngStatus::Gone) return lookup;
    // Dropped from this instance meanwhile: Redis has what it needs.
  }
  // The instance that took the upload is encoding the image in its pool,
  // which starts at once: waiting a little for its PNG is cheaper than
  // decoding the icon and encoding the image a second time here. A job
  // whose icon is gone has nothing pending, and its owner may be gone too,
  // so the wait is bounded.
  const std::string key = png_key(id, index);
  const std::string icon = icon_key(id);
  const auto deadline =
      std::chrono::steady_clock::now() + std::min(wait_limit, options.owner_encode_wait);
  std::chrono::milliseconds pause = kOwnerPollFirst;
  while (true) {
    std::vector<RedisReply> replies = exchange({{"GET", key}, {"EXISTS", icon}});
    if (replies.empty()) return {PngStatus::Unavailable, nullptr};
    if (!is_nil(*replies[0])) {
      return {PngStatus::Ready, std::make_shared<const std::string>(reply_text(*replies[0]))};
    }
    // No icon: nothing pending, or the job is gone. The PNG may have landed
    // just before its icon went; encode_from_icon looks at both at once.
    if (replies[1]->integer == 0) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kOwnerPollLongest);
  }
  return encode_from_icon(id, index, wait_limit);
}

PngLookup RedisJobStore::encode_from_icon(const std::string& id, std::uint32_t index,
                                          std::chrono::milliseconds wait_limit) {
  // Both at one instant: the owner deletes the icon only after writing every
  // PNG, so the PNG may have landed since the first look.
  const std::string png_at = png_key(id, index);
  const std::string icon_at = icon_key(id);
  std::vector<RedisReply> replies = exchange({{"MGET", png_at, icon_at}});
  if (replies.empty() || replies[0]->type != REDIS_REPLY_ARRAY || replies[0]->elements != 2)
    return {PngStatus::Unavailable, nullptr};
  const redisReply& stored_png = *replies[0]->element[0];
  const redisReply& icon = *replies[0]->element[1];
  if (!is_nil(stored_png))
    return {PngStatus::Ready, std::make_shared<const std::string>(reply_text(stored_png))};
  if (is_nil(icon)) return {PngStatus::NoImage, nullptr};  // unknown, expired or evicted
  std::optional<std::string> file = unpack_stored_icon(reply_text(icon), kLargestStoredIcon);
  replies.clear();  // the stored bytes are no longer needed
  if (!file) {
    report(LogLevel::Error, "quillow-service: the icon of job " + id + " in Redis is damaged");
    return {PngStatus::NoImage, nullptr};
  }
  // A job of its own, so that copies, PNG entries and encoding go as for an
  // upload, and held against the service's budget as long as it lives.
  const std::span<const std::uint8_t> icon_bytes(
      reinterpret_cast<const std::uint8_t*>(file->data()), file->size());
  std::optional<MemoryBudget::Reservation> decoding;
  if (memory) {
    decoding = memory->reserve(decode_memory_bound(icon_bytes), wait_limit);
    if (!decoding) return {PngStatus::TimedOut, nullptr};
  }
  // A request of its own: decoding and this image's encoding share one
  // request's CPU time, as an upload's do.
  auto allowance = std::make_shared<CpuAllowance>(kRequestCpuLimit);
  CpuDeadline deadline(allowance->remaining());
  Job job(decode_icon(icon_bytes, deadline));
  allowance->charge(deadline.spent());
  file.reset();  // the icon's bytes are no longer needed
  job.set_memory_budget(memory);
  job.set_cpu_allowance(std::move(allowance));
  PngLookup lookup = job.png(index, wait_limit);
  if (lookup.status == PngStatus::Ready) {
    // Behind the reply, as the owner's are; if it is not written, the next
    // ask encodes it again. The icon stays: other images may still need it.
    auto written_here = std::make_shared<OwnedJob>();
    written_here->unwritten = 1;
    written_here->took_upload = false;
    (void)png_writes.push({id, {index}, lookup.png, std::move(written_here)}, lookup.png->size());
  }
  return lookup;
}

void RedisJobStore::write_pngs(std::vector<PngWrite>& batch) {
  std::vector<std::vector<std::string>> keys;  // the commands below point into these
  keys.reserve(batch.size());
  std::vector<std::vector<std::string_view>> commands;
  for (const PngWrite& write : batch) {
    std::vector<std::string>& own = keys.emplace_back();
    own.push_back(std::to_string(write.indices.size() + 1));
    own.push_back(images_key(write.id));
    for (std::uint32_t index : write.indices) own.push_back(png_key(write.id, index));
    std::vector<std::string_view>& command = commands.emplace_back();
    command.push_back("EVAL");
    command.push_back(kSetWhileJobLives);
    command.insert(command.end(), own.begin(), own.end());
    command.push_back(*write.png);
  }
  const bool written = !exchange(commands).empty();

  std::vector<std::string> completed;  // every PNG of these is in Redis now
  std::vector<std::string> settled_candidates;
  for (const PngWrite& write : batch) {
    if (!count_written(*write.owned, written)) continue;
    settled_candidates.push_back(write.id);
    std::lock_guard lock(write.owned->mutex);
    if (!write.owned->write_failed && write.owned->took_upload)
      completed.push_back(icon_key(write.id));
  }
  if (!completed.empty()) {
    std::vector<std::string_view> del{"DEL"};
    del.insert(del.end(), completed.begin(), completed.end());
    (void)exchange({del});
  }
  for (const std::string& id : settled_candidates) release_if_settled(id);
}

bool RedisJobStore::count_written(OwnedJob& owned, bool written) {
  std::lock_guard lock(owned.mutex);
  if (!written) owned.write_failed = true;
  return --owned.unwritten == 0;
}

void RedisJobStore::count_fetched(const std::string& id, std::uint32_t index) {
  std::shared_ptr<OwnedJob> owned;
  {
    std::lock_guard lock(owned_mutex);
    auto found = owned_jobs.find(id);
    if (found == owned_jobs.end()) return;
    owned = found->second;
  }
  {
    std::lock_guard lock(owned->mutex);
    std::erase(owned->unfetched, index);
  }
  release_if_settled(id);
}

void RedisJobStore::release_if_settled(const std::string& id) {
  {
    std::lock_guard lock(owned_mutex);
    auto found = owned_jobs.find(id);
    if (found == owned_jobs.end()) return;
    std::lock_guard job_lock(found->second->mutex);
    if (found->second->unwritten != 0 || !found->second->unfetched.empty()) return;
    owned_jobs.erase(found);
  }
  local.erase(id);
}

void RedisJobStore::forget_dropped_jobs() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(owned_mutex);
    for (const auto& [id, owned] : owned_jobs) ids.push_back(id);
  }
  for (const std::string& id : ids) {
    if (local.find(id)) continue;
    std::lock_guard lock(owned_mutex);
    owned_jobs.erase(id);
  }
}

std::vector<RedisReply> RedisJobStore::exchange(
    const std::vector<std::vector<std::string_view>>& commands) {
  if (!reachable.load()) return {};
  std::string error;
  RedisConnection connection = take_connection(error);
  if (!connection.is_open()) return exchange_after_failure(commands, error);
  std::vector<RedisReply> replies = connection.pipeline(commands);
  if (replies.empty()) return exchange_after_failure(commands, connection.failure());
  if (names_a_replica(replies) && options.location.uses_sentinel())
    return exchange_after_failure(commands, "the primary became a replica");
  give_back(std::move(connection));
  return accepted(std::move(replies));
}

// Every command the store sends may be sent again: SETs of the same bytes,
// SET NX, DEL, reads.
std::vector<RedisReply> RedisJobStore::exchange_after_failure(
    const std::vector<std::vector<std::string_view>>& commands, std::string reason) {
  if (!options.location.uses_sentinel()) {
    mark_unreachable(reason);
    return {};
  }
  const auto deadline = std::chrono::steady_clock::now() + options.failover_wait;
  while (true) {
    std::string error;
    std::optional<RedisEndpoint> named = locator.locate(error);
    if (!named) {
      // Cut off from the Sentinels too: waiting would not help.
      mark_unreachable(error);
      return {};
    }
    follow(*named);
    RedisConnection connection = RedisConnection::open(*named, options.timeouts, error);
    if (connection.is_open()) {
      std::vector<RedisReply> replies = connection.pipeline(commands);
      if (!replies.empty() && !names_a_replica(replies)) {
        give_back(std::move(connection));
        return accepted(std::move(replies));
      }
      error = replies.empty() ? connection.failure() : "named a replica";
    }
    reason = to_string(*named) + ": " + error;
    if (std::chrono::steady_clock::now() + kFailoverPollInterval >= deadline) {
      mark_unreachable(reason);
      return {};
    }
    std::this_thread::sleep_for(kFailoverPollInterval);
  }
}

std::vector<RedisReply> RedisJobStore::accepted(std::vector<RedisReply> replies) {
  if (const redisReply* error = first_error(replies)) {
    // Out of memory under a noeviction policy, say: once until it passes.
    if (!error_logged.exchange(true)) {
      report(LogLevel::Error, "quillow-service: Redis at " + to_string(current_primary()) +
                                  " refuses commands: " + std::string(error->str, error->len));
    }
    return {};
  }
  error_logged.store(false);
  return replies;
}

void RedisJobStore::report(LogLevel level, const std::string& message) const {
  ServiceLog(options.log, options.log_format).event(level, message);
}

RedisConnection RedisJobStore::take_connection(std::string& error) {
  {
    std::lock_guard lock(pool_mutex);
    if (!idle.empty()) {
      RedisConnection connection = std::move(idle.back());
      idle.pop_back();
      return connection;
    }
  }
  return RedisConnection::open(current_primary(), options.timeouts, error);
}

RedisEndpoint RedisJobStore::current_primary() const {
  std::lock_guard lock(primary_mutex);
  return primary;
}

void RedisJobStore::follow(const RedisEndpoint& named) {
  {
    std::lock_guard lock(primary_mutex);
    if (named == primary) return;
    primary = named;
  }
  {
    std::lock_guard lock(pool_mutex);
    idle.clear();
  }
  report(LogLevel::Info, "quillow-service: the Sentinels name " + to_string(named) +
                             " as the primary of " + options.location.master_name);
}

void RedisJobStore::give_back(RedisConnection connection) {
  if (!connection.is_open() || !reachable.load()) return;
  std::lock_guard lock(pool_mutex);
  idle.push_back(std::move(connection));
}

void RedisJobStore::mark_unreachable(const std::string& reason) {
  {
    // Connections opened before the outage may be dead too.
    std::lock_guard lock(pool_mutex);
    idle.clear();
  }
  if (reachable.exchange(false)) {
    report(LogLevel::Error, "quillow-service: Redis at " + to_string(options.location) +
                                " unreachable (" + reason +
                                "): uploads and downloads answer 503 until it is back");
  }
}

void RedisJobStore::mark_reachable() {
  if (!reachable.exchange(true)) {
    report(LogLevel::Info,
           "quillow-service: Redis at " + to_string(options.location) + " reachable again");
  }
}

bool RedisJobStore::probe(RedisConnection& connection) {
  RedisReply pong = connection.command({"PING"});
  if (!pong || is_error(*pong)) {
    // With Sentinels a failed primary may be in a failover, which the calls
    // that meet it wait out; only they, or Sentinels gone, mark it down.
    if (!options.location.uses_sentinel())
      mark_unreachable(pong ? std::string(pong->str, pong->len) : connection.failure());
    connection.close();
    return false;
  }
  mark_reachable();
  return true;
}

void RedisJobStore::probe_until_stopped() {
  RedisConnection connection;
  RedisEndpoint probed;
  std::unique_lock lock(probe_mutex);
  while (!probe_wake.wait_for(lock, options.probe_interval, [this] { return stopping; })) {
    lock.unlock();
    if (connection.is_open() && probed != current_primary()) connection.close();
    if (!connection.is_open()) {
      std::string error;
      if (std::optional<RedisEndpoint> named = locator.locate(error)) {
        // Follows a promotion even while no call is made.
        follow(*named);
        probed = *named;
        connection = RedisConnection::open(probed, options.timeouts, error);
        if (!connection.is_open() && !options.location.uses_sentinel()) mark_unreachable(error);
      } else {
        mark_unreachable(error);
      }
    }
    if (connection.is_open()) probe(connection);
    forget_dropped_jobs();
    lock.lock();
  }
}

}  // namespace quillow::service
