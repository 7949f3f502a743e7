#include "service/store/redis_job_store.h"

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "service/codec/png_encoder.h"
#include "support/redis_command_calls.h"
#include "support/redis_sentinel.h"
#include "support/redis_server.h"
#include "support/service_fixture.h"
#include "support/test_sockets.h"
#include "support/wait_until.h"

namespace quillow::service {
namespace {

using namespace std::chrono_literals;
using quillow::testing::gradient_rgba;
using quillow::testing::RedisSentinel;
using quillow::testing::RedisServer;
using quillow::testing::wait_until;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using LogFile = std::unique_ptr<std::FILE, FileCloser>;

std::string contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
    text.push_back(static_cast<char>(c));
  return text;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// Two bitmaps still to be encoded, a PNG entry served as it is, and a copy
// of the first bitmap's bytes: every kind of image a job holds.
std::string mixed_icon() {
  using namespace quillow::testing;
  IcoEntry png_entry;
  png_entry.bytes = encode_png_rgba(gradient_rgba(24, 24).data(), 24, 24);
  png_entry.width = png_entry.height = 24;
  IcoEntry copy = entry_for(bitmap_from_rgba(16, 16, gradient_rgba(16, 16)));
  copy.same_bytes_as = 0;
  return icon_file_bytes({entry_for(bitmap_from_rgba(16, 16, gradient_rgba(16, 16))),
                          entry_for(bitmap_from_rgba(32, 32, gradient_rgba(32, 32))), png_entry,
                          copy});
}

std::shared_ptr<Job> job_from(const std::string& icon) {
  return std::make_shared<Job>(
      decode_icon(std::span(reinterpret_cast<const std::uint8_t*>(icon.data()), icon.size())));
}

// One instance's store on the test's Redis, logging into a file the test reads.
struct Instance {
  explicit Instance(const RedisServer& redis, RedisTimeouts timeouts = {},
                    JobStoreLimits limits = {})
      : Instance(redis.url(), timeouts, limits) {}
  // redis:// or redis-sentinel://
  explicit Instance(const std::string& url, RedisTimeouts timeouts = {}, JobStoreLimits limits = {})
      : log(std::tmpfile()), store(options_for(url, timeouts, limits, log.get())) {}

  static RedisStoreOptions options_for(const std::string& url, RedisTimeouts timeouts,
                                       JobStoreLimits limits, std::FILE* log) {
    RedisStoreOptions options;
    options.location = *parse_store_url(url);
    options.limits = limits;
    options.timeouts = timeouts;
    options.probe_interval = 50ms;
    options.log = log;
    return options;
  }

  LogFile log;
  RedisJobStore store;
};

// A raw connection for looking at what the store wrote.
RedisConnection inspect(const RedisServer& redis) {
  std::string error;
  RedisConnection connection = RedisConnection::open(*parse_redis_url(redis.url()), {}, error);
  if (!connection.is_open()) throw std::runtime_error(error);
  return connection;
}

std::vector<std::string> keys_of(RedisConnection& redis) {
  RedisReply reply = redis.command({"KEYS", "*"});
  std::vector<std::string> keys;
  for (std::size_t i = 0; reply && i < reply->elements; ++i)
    keys.emplace_back(reply_text(*reply->element[i]));
  return keys;
}

TEST(RedisJobStore, AnotherInstanceServesEveryImageOfAFreshJobByteForByte) {
  RedisServer redis;
  Instance taker(redis);
  Instance other(redis);
  const std::string icon = mixed_icon();
  auto job = job_from(icon);
  ASSERT_EQ(job->pending_indices().size(), 2u);
  ASSERT_EQ(taker.store.add_job("job1", job, icon), StoreStatus::Done);

  // Nothing encoded yet: the other instance encodes from the stored icon.
  JobImages images = other.store.find_images("job1");
  ASSERT_EQ(images.status, StoreStatus::Done);
  ASSERT_EQ(images.images.size(), 4u);
  auto reference = job_from(icon);
  for (const ImageSummary& image : images.images) {
    SCOPED_TRACE(image.index);
    EXPECT_EQ(image.width, job->summaries()[image.index].width);
    PngLookup lookup = other.store.find_png("job1", image.index, 1s);
    ASSERT_EQ(lookup.status, PngStatus::Ready);
    EXPECT_EQ(*lookup.png, *reference->png(image.index, 1s).png);
  }
  EXPECT_EQ(other.store.find_png("job1", 4, 1s).status, PngStatus::NoImage);

  // What it encoded reaches Redis behind its replies; the icon stays, for
  // the owner has not written its own yet.
  RedisConnection raw = inspect(redis);
  ASSERT_TRUE(wait_until(
      [&] {
        RedisReply encoded =
            raw.command({"EXISTS", "quillow:{job1}:png:0", "quillow:{job1}:png:1"});
        return encoded && encoded->integer == 2;
      },
      5s));
  RedisReply icon_left = raw.command({"EXISTS", "quillow:{job1}:icon"});
  ASSERT_TRUE(icon_left);
  EXPECT_EQ(icon_left->integer, 1);
}

TEST(RedisJobStore, ADownloadWaitingForTheOwnersPngLooksAtRedisAFewTimesNotEveryMillisecond) {
  RedisServer redis;
  Instance taker(redis);  // no encoder pool: its PNGs never come
  Instance other(redis);
  const std::string icon = mixed_icon();
  ASSERT_EQ(taker.store.add_job("job1", job_from(icon), icon), StoreStatus::Done);
  RedisConnection raw = inspect(redis);
  auto gets = [&] {
    RedisReply stats = raw.command({"INFO", "commandstats"});
    return quillow::testing::redis_command_calls(stats ? reply_text(*stats) : "")["get"];
  };
  const long long before = gets();
  const auto start = std::chrono::steady_clock::now();
  // The pending image: waits out the owner, then encodes from the icon.
  PngLookup lookup = other.store.find_png("job1", job_from(icon)->pending_indices().front(), 1s);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(lookup.status, PngStatus::Ready);
  EXPECT_GE(waited, 100ms);
  EXPECT_LE(gets() - before, 20);
}

// A program's images keep their groups through Redis, captions with spaces
// and all, and another instance encodes them from the stored program.
TEST(RedisJobStore, AProgramsGroupsReachAnotherInstance) {
  RedisServer redis;
  Instance taker(redis);
  Instance other(redis);
  const std::string program =
      quillow::testing::TempDir::read_file(std::filesystem::path(__FILE__).parent_path() /
                                           "../../../examples/programs/sample-icons-64.exe");
  auto job = job_from(program);
  ASSERT_EQ(taker.store.add_job("job1", job, program), StoreStatus::Done);
  JobImages images = other.store.find_images("job1");
  ASSERT_EQ(images.status, StoreStatus::Done);
  ASSERT_EQ(images.images.size(), job->summaries().size());
  for (std::size_t i = 0; i < images.images.size(); ++i)
    EXPECT_EQ(images.images[i].group, job->summaries()[i].group);
  EXPECT_EQ(images.images[5].group, "icon 3 (language 1031)");
  PngLookup lookup = other.store.find_png("job1", 12, 1s);
  ASSERT_EQ(lookup.status, PngStatus::Ready);
  EXPECT_EQ(*lookup.png, *job_from(program)->png(12, 1s).png);
}

// The jobs an instance holds while it encodes follow the service's limits,
// not the defaults: with no minimum residency and a share of the whole
// store, a second job evicts the first to be held.
TEST(RedisJobStore, TheStoreLimitsApplyToTheJobsHeldInMemory) {
  RedisServer redis;
  const std::string icon = quillow::testing::gradient_icon({64});
  const std::int64_t job_bytes = job_from(icon)->held_bytes();
  JobStoreLimits limits;
  limits.capacity_bytes = job_bytes * 3 / 2;
  limits.max_job_share = 1.0;
  limits.min_residency = 0s;
  Instance instance(redis, {}, limits);

  ASSERT_EQ(instance.store.add_job("job1", job_from(icon), icon), StoreStatus::Done);
  ASSERT_EQ(instance.store.add_job("job2", job_from(icon), icon), StoreStatus::Done);
  StoreFigures figures = instance.store.figures();
  EXPECT_EQ(figures.jobs, 1u);
  EXPECT_EQ(figures.evicted_jobs, 1u);
  EXPECT_EQ(figures.held_bytes, job_bytes);
}

TEST(RedisJobStore, EncodingFromTheStoredIconWaitsForTheMemoryBudget) {
  RedisServer redis;
  Instance taker(redis);
  Instance other(redis);
  auto budget = std::make_shared<MemoryBudget>(16 * 1024 * 1024);
  other.store.share_memory_budget(budget);
  const std::string icon = mixed_icon();
  ASSERT_EQ(taker.store.add_job("job1", job_from(icon), icon), StoreStatus::Done);

  std::optional<MemoryBudget::Reservation> all = budget->reserve(budget->capacity_bytes(), 0ms);
  EXPECT_EQ(other.store.find_png("job1", 1, 50ms).status, PngStatus::TimedOut);
  all.reset();
  EXPECT_EQ(other.store.find_png("job1", 1, 1s).status, PngStatus::Ready);
  EXPECT_EQ(budget->held_bytes(), 0u);
}

TEST(RedisJobStore, KeysShareTheJobsHashTagAndExpiryAndTheIconGoesOnceAllPngsAreIn) {
  RedisServer redis;
  // A write that times out keeps the icon in Redis (the PNGs are then made
  // from it); on a machine loaded by the sanitized suite one second was once
  // not enough for the batch, and this test is about the keys.
  Instance taker(redis, RedisTimeouts{500ms, 10s});
  RedisConnection raw = inspect(redis);
  const std::string icon = mixed_icon();
  auto job = job_from(icon);
  ASSERT_EQ(taker.store.add_job("job2", job, icon), StoreStatus::Done);

  // Before the upload is answered: the list, the icon and the PNGs there are.
  std::vector<std::string> keys = keys_of(raw);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"quillow:{job2}:icon", "quillow:{job2}:images",
                                            "quillow:{job2}:png:2"}));

  for (std::uint32_t index : job->pending_indices()) job->encode(index);
  ASSERT_TRUE(wait_until([&] { return keys_of(raw).size() == 5; }, 5s));
  keys = keys_of(raw);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"quillow:{job2}:images", "quillow:{job2}:png:0",
                                            "quillow:{job2}:png:1", "quillow:{job2}:png:2",
                                            "quillow:{job2}:png:3"}));
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    RedisReply ttl = raw.command({"PTTL", key});
    ASSERT_TRUE(ttl);
    EXPECT_GT(ttl->integer, 0);
    EXPECT_LE(ttl->integer, 600'000);
  }
}

// Redis's count of calls of each command so far.
std::map<std::string, long long> command_calls(RedisConnection& redis) {
  RedisReply reply = redis.command({"INFO", "commandstats"});
  return quillow::testing::redis_command_calls(reply ? reply_text(*reply) : "");
}

// The instance that took a job answers its downloads from memory, with no
// read of Redis, and lets the job go once each image has been fetched and
// every PNG is in Redis, which serves it from then on; a job not fetched
// yet stays.
TEST(RedisJobStore, TheOwnerServesItsJobFromMemoryUntilEachImageIsFetchedOnce) {
  RedisServer redis;
  Instance taker(redis);
  Instance other(redis);
  RedisConnection raw = inspect(redis);
  const std::string icon = mixed_icon();
  auto job = job_from(icon);
  ASSERT_EQ(taker.store.add_job("job4", job, icon), StoreStatus::Done);
  ASSERT_EQ(taker.store.add_job("kept", job_from(icon), icon), StoreStatus::Done);
  for (std::uint32_t index : job->pending_indices()) job->encode(index);

  ASSERT_EQ(taker.store.find_images("job4").status, StoreStatus::Done);
  std::map<std::uint32_t, std::string> served;
  for (std::uint32_t index = 0; index < 4; ++index) {
    PngLookup lookup = taker.store.find_png("job4", index, 1s);
    ASSERT_EQ(lookup.status, PngStatus::Ready);
    served[index] = *lookup.png;
  }
  const std::map<std::string, long long> calls = command_calls(raw);
  for (const char* read : {"get", "mget", "exists"}) EXPECT_EQ(calls.count(read), 0u) << read;

  ASSERT_TRUE(wait_until([&] { return taker.store.figures().jobs == 1; }, 5s));
  ASSERT_TRUE(wait_until(
      [&] {
        RedisReply icon_left = raw.command({"EXISTS", "quillow:{job4}:icon"});
        return icon_left && icon_left->integer == 0;
      },
      5s));
  for (const auto& [index, png] : served) {
    SCOPED_TRACE(index);
    EXPECT_EQ(*taker.store.find_png("job4", index, 1s).png, png);
    EXPECT_EQ(*other.store.find_png("job4", index, 1s).png, png);
  }
}

TEST(RedisJobStore, AnEvictedOrUnknownJobIsNotFound) {
  RedisServer redis;
  Instance taker(redis);
  Instance other(redis);
  const std::string icon = mixed_icon();
  ASSERT_EQ(taker.store.add_job("job3", job_from(icon), icon), StoreStatus::Done);
  RedisConnection raw = inspect(redis);
  ASSERT_TRUE(raw.command({"FLUSHALL"}));  // what maxmemory's eviction does to every key

  for (const char* id : {"job3", "never"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(other.store.find_images(id).status, StoreStatus::NotFound);
    EXPECT_EQ(other.store.find_png(id, 0, 1s).status, PngStatus::NoImage);
  }
}

TEST(RedisJobStore, RedisDownAnswersUnavailableAtOnceLogsOnceAndReconnectsByItself) {
  RedisServer redis;
  Instance instance(redis);
  const std::string icon = mixed_icon();
  ASSERT_TRUE(instance.store.accepts_writes());
  redis.stop();

  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(instance.store.add_job("down" + std::to_string(i), job_from(icon), icon),
              StoreStatus::Unavailable);
    EXPECT_EQ(instance.store.find_png("down", 0, 1s).status, PngStatus::Unavailable);
    EXPECT_EQ(instance.store.find_images("down").status, StoreStatus::Unavailable);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(instance.store.accepts_writes());

  redis.start();
  ASSERT_TRUE(wait_until([&] { return instance.store.accepts_writes(); }, 5s));
  EXPECT_EQ(instance.store.add_job("up", job_from(icon), icon), StoreStatus::Done);
  const std::string log = contents(instance.log.get());
  EXPECT_EQ(occurrences(log, "unreachable"), 1u) << log;
  EXPECT_EQ(occurrences(log, "reachable again"), 1u) << log;
}

TEST(RedisJobStore, AHungRedisCostsACallAtMostTheCommandTimeOut) {
  RedisServer redis;
  Instance instance(redis, RedisTimeouts{200ms, 300ms});
  const std::string icon = mixed_icon();
  ASSERT_EQ(instance.store.add_job("before", job_from(icon), icon), StoreStatus::Done);
  redis.freeze();

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(instance.store.add_job("frozen", job_from(icon), icon), StoreStatus::Unavailable);
  EXPECT_EQ(instance.store.find_png("elsewhere", 0, 1s).status, PngStatus::Unavailable);
  // A job this instance still encodes is served from its memory meanwhile.
  EXPECT_EQ(instance.store.find_png("before", 0, 1s).status, PngStatus::Ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(instance.store.accepts_writes());

  redis.thaw();
  ASSERT_TRUE(wait_until([&] { return instance.store.accepts_writes(); }, 5s));
  EXPECT_EQ(instance.store.find_images("before").status, StoreStatus::Done);
}

// A primary, its replica and a Sentinel that knows both, on loopback.
struct ReplicatedRedis {
  ReplicatedRedis() {
    const std::string replica_port = std::to_string(replica.port());
    const bool known = wait_until(
        [&] {
          RedisReply replicas = ask_sentinel({"SENTINEL", "replicas", "quillow"});
          RedisReply role = inspect(replica).command({"ROLE"});
          return replicas && replicas->elements == 1 && role && role->elements >= 4 &&
                 reply_text(*role->element[3]) == "connected";
        },
        20s);
    if (!known) throw std::runtime_error("the Sentinel did not come to know the replica");
  }

  RedisReply ask_sentinel(const std::vector<std::string_view>& command) {
    std::string error;
    RedisConnection connection =
        RedisConnection::open(RedisEndpoint{"127.0.0.1", sentinel.port(), 0}, {}, error);
    return connection.is_open() ? connection.command(command) : nullptr;
  }
  bool names_replica() {
    RedisReply named = ask_sentinel({"SENTINEL", "get-master-addr-by-name", "quillow"});
    return named && named->elements == 2 &&
           reply_text(*named->element[1]) == std::to_string(replica.port());
  }

  RedisServer primary;
  RedisServer replica{0, {"--replicaof", "127.0.0.1", std::to_string(primary.port())}};
  RedisSentinel sentinel{primary.port()};
};

bool holds_job(const RedisServer& redis, const std::string& id) {
  RedisReply exists = inspect(redis).command({"EXISTS", "quillow:{" + id + "}:images"});
  return exists && exists->integer == 1;
}

TEST(RedisJobStore, WithSentinelACallDuringAFailoverWaitsForThePromotedReplica) {
  ReplicatedRedis redis;
  Instance instance(redis.sentinel.url());
  const std::string icon = mixed_icon();
  ASSERT_EQ(instance.store.add_job("before", job_from(icon), icon), StoreStatus::Done);
  ASSERT_TRUE(wait_until([&] { return holds_job(redis.replica, "before"); }, 5s));
  // On a loaded machine a primary starved for a second is failed over
  // before it is stopped, and the call below has nothing to wait for.
  ASSERT_FALSE(redis.names_replica()) << "the Sentinel promoted the replica before the stop";
  redis.primary.stop();

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(instance.store.add_job("during", job_from(icon), icon), StoreStatus::Done);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GT(waited, 500ms) << "answered before any promotion could have happened";
  EXPECT_LT(waited, 6s);
  EXPECT_TRUE(redis.names_replica());
  EXPECT_TRUE(holds_job(redis.replica, "during"));
  EXPECT_EQ(instance.store.find_images("before").status, StoreStatus::Done);
  EXPECT_TRUE(instance.store.accepts_writes());
  const std::string log = contents(instance.log.get());
  EXPECT_EQ(occurrences(log, "127.0.0.1:" + std::to_string(redis.replica.port()) +
                                 " as the primary of quillow"),
            1u)
      << log;
}

TEST(RedisJobStore, WithSentinelAPrimaryDemotedToAReplicaIsLeftAtItsFirstRefusal) {
  ReplicatedRedis redis;
  Instance instance(redis.sentinel.url());
  const std::string icon = mixed_icon();
  ASSERT_EQ(instance.store.add_job("before", job_from(icon), icon), StoreStatus::Done);
  // The store's pooled connection still goes to the old primary, which now
  // refuses writes with READONLY. (The Sentinel demotes it too, but only
  // some seconds after the promotion.)
  ASSERT_TRUE(redis.ask_sentinel({"SENTINEL", "FAILOVER", "quillow"}));
  ASSERT_TRUE(wait_until([&] { return redis.names_replica(); }, 20s));
  const std::string new_primary_port = std::to_string(redis.replica.port());
  RedisReply demoted = inspect(redis.primary).command({"REPLICAOF", "127.0.0.1", new_primary_port});
  ASSERT_TRUE(demoted && !is_error(*demoted));
  EXPECT_EQ(instance.store.add_job("after", job_from(icon), icon), StoreStatus::Done);
  EXPECT_TRUE(holds_job(redis.replica, "after"));
}

TEST(RedisJobStore, WithNoSentinelReachableCallsAnswerUnavailableAtOnce) {
  // A port that nobody listens on once the probe socket is gone.
  const std::uint16_t nobody =
      quillow::testing::local_port(quillow::testing::listen_tcp("127.0.0.1", 0));
  Instance instance("redis-sentinel://127.0.0.1:" + std::to_string(nobody) + "/quillow");
  EXPECT_FALSE(instance.store.accepts_writes());
  const std::string icon = mixed_icon();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(instance.store.add_job("none" + std::to_string(i), job_from(icon), icon),
              StoreStatus::Unavailable);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_NE(contents(instance.log.get()).find("no Sentinel names a primary"), std::string::npos);
}

}  // namespace
}  // namespace quillow::service
